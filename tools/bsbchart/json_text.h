// JSON the command and the viewer write, through nlohmann-json: members in
// the order they are set, numbers that read back as the same double (NaN
// and infinities as null), text that is not UTF-8 with U+FFFD for each
// byte that is not.
#ifndef BSBCHART_COMMAND_JSON_TEXT_H
#define BSBCHART_COMMAND_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

namespace command {

using Json = nlohmann::ordered_json;

inline std::string JsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace command

#endif
