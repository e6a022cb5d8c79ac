#include "harness/format.h"

#include "harness/text.h"

namespace rdxhost {
namespace {

std::string jsonValue(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

std::string list(const std::vector<Value>& args, std::string (*each)(const Value&), const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += separator;
        out += each(args[i]);
    }
    return out;
}

// ,"name":"text" and, when the text is not valid UTF-8, ,"nameHex":"its bytes".
std::string field(const char* name, const std::string& text) {
    std::string out = std::string(",\"") + name + "\":" + jsonString(text);
    if (!rdxtext::isValidUtf8(text))
        out += std::string(",\"") + name + "Hex\":\"" + rdxtext::hexOf(text) + "\"";
    return out;
}

std::string args(const std::vector<Value>& values) {
    std::string out = ",\"args\":[" + list(values, jsonValue, ",") + "]";
    std::string hex;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* text = std::get_if<std::string>(&values[i]);
        if (text == nullptr || rdxtext::isValidUtf8(*text)) continue;
        hex += std::string(hex.empty() ? "" : ",") + "\"" + std::to_string(i) + "\":\"" +
               rdxtext::hexOf(*text) + "\"";
    }
    if (!hex.empty()) out += ",\"argsHex\":{" + hex + "}";
    return out;
}

} // namespace

std::string jsonString(const std::string& text) {
    return rdxtext::jsonString(text);
}

std::string toJson(const Event& e) {
    struct Json {
        std::string operator()(const event::Client& c) const {
            return "{\"kind\":\"client\"" + field("to", c.to) + field("call", c.call) + args(c.args) + "}";
        }
        std::string operator()(const event::Platform& c) const {
            return "{\"kind\":\"platform\"" + field("call", c.call) + args(c.args) + "}";
        }
        std::string operator()(const event::Engine& c) const {
            return "{\"kind\":\"engine\"" + field("call", c.call) + args(c.args) + "}";
        }
        std::string operator()(const event::Fatal& f) const {
            return "{\"kind\":\"fatal\"" + field("function", f.function) + field("text", f.text) + "}";
        }
        std::string operator()(const event::Host& h) const {
            return "{\"kind\":\"host\"" + field("call", h.call) + "}";
        }
        std::string operator()(const event::Error& error) const {
            return "{\"kind\":\"error\"" + field("text", error.text) + "}";
        }
        std::string operator()(const event::Step& step) const {
            return "{\"kind\":\"step\",\"line\":" + std::to_string(step.line) + field("text", step.text) +
                   "}";
        }
        std::string operator()(const event::Result& result) const {
            return "{\"kind\":\"result\",\"exit\":" + std::to_string(result.exit) +
                   field("reason", result.reason) + "}";
        }
    };
    return std::visit(Json{}, e);
}

std::string toReadable(const Event& e) {
    struct Readable {
        static std::string values(const std::vector<Value>& args) {
            return "(" + list(args, jsonValue, ", ") + ")";
        }
        std::string operator()(const event::Client& c) const {
            return "client    " + c.to + "." + c.call + values(c.args);
        }
        std::string operator()(const event::Platform& c) const {
            return "platform  " + c.call + values(c.args);
        }
        std::string operator()(const event::Engine& c) const {
            return "engine    " + c.call + values(c.args);
        }
        std::string operator()(const event::Fatal& f) const {
            return "FATAL     " + f.function + ": " + rdxtext::printable(f.text, 2000);
        }
        std::string operator()(const event::Host& h) const { return "host      " + h.call; }
        std::string operator()(const event::Error& error) const {
            return "ERROR     " + rdxtext::printable(error.text, 2000);
        }
        std::string operator()(const event::Step& step) const { return "> " + rdxtext::printable(step.text); }
        std::string operator()(const event::Result& result) const {
            return "result    exit " + std::to_string(result.exit) + ": " + result.reason;
        }
    };
    return std::visit(Readable{}, e);
}

Event clientEvent(const rdxclients::ClientCall& call) {
    event::Client out{std::string(call.client), std::string(call.operation), {}};
    for (const rdxclients::Arg& arg : call.args())
        std::visit(
            [&out](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>)
                    out.args.emplace_back(std::string(value));
                else
                    out.args.emplace_back(value);
            },
            arg);
    return out;
}

} // namespace rdxhost
