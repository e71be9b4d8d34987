#include "dorvel/core/base_styles.hpp"

extern "C" {
extern const char dorvel_base_style_en_begin[];
extern const char dorvel_base_style_en_end[];
extern const char dorvel_base_style_cn_begin[];
extern const char dorvel_base_style_cn_end[];
}

namespace dorvel::core {

std::string_view builtin_base_style_text(bool chinese) {
    if (chinese) {
        return {dorvel_base_style_cn_begin,
                static_cast<std::size_t>(dorvel_base_style_cn_end - dorvel_base_style_cn_begin)};
    }
    return {dorvel_base_style_en_begin,
            static_cast<std::size_t>(dorvel_base_style_en_end - dorvel_base_style_en_begin)};
}

}  // namespace dorvel::core
