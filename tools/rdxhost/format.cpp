/*
 * Converts transcript events to text in two forms and recorded client calls to events. Both
 * writers switch on the kind of event and read only the members that kind uses. The JSON writer
 * joins fragments that each begin with a comma, so every object opens with its kind. Bytes that
 * are not valid UTF-8 survive only in the JSON form, as extra hex members.
 */
#include "rdxhost/format.h"

#include "rdxhost/text.h"

namespace rdxhost {
namespace {

// Numbers and booleans are written bare and strings quoted, so a reader can tell the type of each
// argument.
std::string jsonValue(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

// The separator goes before every element but the first, so one argument gets none and an empty
// list gives an empty string.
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
    // The leading comma means this can never be the first member of an object. The hex member is
    // added only when the quoted text cannot reproduce the bytes.
    std::string out = std::string(",\"") + name + "\":" + jsonString(text);
    if (!rdxtext::isValidUtf8(text))
        out += std::string(",\"") + name + "Hex\":\"" + rdxtext::hexOf(text) + "\"";
    return out;
}

// The keys of argsHex are positions in args, counted from 0. If only the second of three arguments
// is invalid UTF-8, the object has the single key "1". Numbers and booleans are passed over but
// still count as positions.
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

// There is no default label, so a compiler can warn when a new kind is not handled. Host leaves
// the switch and is written by the last return.
std::string toJson(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Client:
        return "{\"kind\":\"client\"" + field("to", event.to) + field("call", event.call) + args(event.args) +
               "}";
    case Event::Kind::Platform:
        return "{\"kind\":\"platform\"" + field("call", event.call) + args(event.args) + "}";
    case Event::Kind::Engine:
        return "{\"kind\":\"engine\"" + field("call", event.call) + args(event.args) + "}";
    case Event::Kind::Fatal:
        return "{\"kind\":\"fatal\"" + field("function", event.call) + field("text", event.text) + "}";
    case Event::Kind::Error:
        return "{\"kind\":\"error\"" + field("text", event.text) + "}";
    case Event::Kind::Step:
        return "{\"kind\":\"step\",\"line\":" + std::to_string(event.number) + field("text", event.text) +
               "}";
    case Event::Kind::Result:
        return "{\"kind\":\"result\",\"exit\":" + std::to_string(event.number) + field("reason", event.text) +
               "}";
    case Event::Kind::Host:
        break;
    }
    return "{\"kind\":\"host\"" + field("call", event.call) + "}";
}

// All labels but the step's are padded to ten columns, so the text after them lines up. Arguments
// use the JSON spelling with a space after each comma. Long fatal and error texts are limited to
// 2000.
std::string toReadable(const Event& event) {
    const auto values = [&] { return "(" + list(event.args, jsonValue, ", ") + ")"; };
    switch (event.kind) {
    case Event::Kind::Client:
        return "client    " + event.to + "." + event.call + values();
    case Event::Kind::Platform:
        return "platform  " + event.call + values();
    case Event::Kind::Engine:
        return "engine    " + event.call + values();
    case Event::Kind::Fatal:
        return "FATAL     " + event.call + ": " + rdxtext::printable(event.text, 2000);
    case Event::Kind::Error:
        return "ERROR     " + rdxtext::printable(event.text, 2000);
    case Event::Kind::Step:
        return "> " + rdxtext::printable(event.text);
    case Event::Kind::Result:
        return "result    exit " + std::to_string(event.number) + ": " + event.text;
    case Event::Kind::Host:
        break;
    }
    return "host      " + event.call;
}

// Copies the names and string arguments into the event, which can then outlive the call. text
// stays empty and number 0, as client events use neither.
Event clientEvent(const rdxclients::ClientCall& call) {
    Event event{Event::Kind::Client, std::string(call.client), std::string(call.operation), {}, {}};
    for (const rdxclients::Arg& arg : call.args())
        std::visit(
            [&event](const auto& value) {
                // The conversion is spelled out because std::string is not built implicitly from a
                // string_view, so Value would not accept one. Other types go straight into the
                // variant.
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>)
                    event.args.emplace_back(std::string(value));
                else
                    event.args.emplace_back(value);
            },
            arg);
    return event;
}

} // namespace rdxhost
