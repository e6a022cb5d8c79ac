#include "format.h"

#include <cstdio>

namespace rdxhost {
namespace {

std::string jsonValue(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

std::string readableValue(const Value& value) {
    if (std::holds_alternative<std::string>(value)) return jsonString(std::get<std::string>(value));
    return jsonValue(value);
}

std::string list(const std::vector<Value>& args, std::string (*each)(const Value&), const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += separator;
        out += each(args[i]);
    }
    return out;
}

} // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string toJson(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Client:
        return "{\"kind\":\"client\",\"to\":" + jsonString(event.to) + ",\"call\":" + jsonString(event.call) +
               ",\"args\":[" + list(event.args, jsonValue, ",") + "]}";
    case Event::Kind::Platform:
        return "{\"kind\":\"platform\",\"call\":" + jsonString(event.call) + ",\"args\":[" +
               list(event.args, jsonValue, ",") + "]}";
    case Event::Kind::Fatal:
        return "{\"kind\":\"fatal\",\"function\":" + jsonString(event.call) +
               ",\"text\":" + jsonString(event.text) + "}";
    case Event::Kind::Error:
        return "{\"kind\":\"error\",\"text\":" + jsonString(event.text) + "}";
    case Event::Kind::Host:
        break;
    }
    return "{\"kind\":\"host\",\"call\":" + jsonString(event.call) + "}";
}

std::string toReadable(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Client:
        return "client    " + event.to + "." + event.call + "(" + list(event.args, readableValue, ", ") + ")";
    case Event::Kind::Platform:
        return "platform  " + event.call + "(" + list(event.args, readableValue, ", ") + ")";
    case Event::Kind::Fatal:
        return "FATAL     " + event.call + ": " + event.text;
    case Event::Kind::Error:
        return "ERROR     " + event.text;
    case Event::Kind::Host:
        break;
    }
    return "host      " + event.call;
}

} // namespace rdxhost
