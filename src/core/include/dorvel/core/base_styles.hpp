// The base style texts of the two languages, built into the program from the
// same files the runtime carries as template/style.yml and style-cn.yml.
#pragma once

#include <string_view>

namespace dorvel::core {

// The English ("style.yml") or Chinese ("style-cn.yml") base style text.
std::string_view builtin_base_style_text(bool chinese);

}  // namespace dorvel::core
