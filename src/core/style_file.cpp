#include "dorvel/core/style_file.hpp"

#include "dorvel/core/docx_styles.hpp"

#include <cstdio>
#include <map>

#include "dorvel/core/file_io.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/yaml.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::core {

namespace {

std::string in_path(std::string_view text, const std::filesystem::path& path) {
    std::string out(text);
    out += " in ";
    out += display_path(path);
    return out;
}

// Expands both math font texts against the style file, then validates and
// stores the pair.
Status expand_math_fonts(SettingValues& values, const std::filesystem::path& path) {
    DORVEL_TRY(font, resolve_font_path(values.mathtypeMathFont.font, path));
    DORVEL_TRY(cal, resolve_font_path(values.mathtypeMathFont.calligraphic_font, path));
    return normalize_math_font(values, MathFontSetting{std::move(font), std::move(cal)});
}

// The top-level mapping with every setting spelling replaced by its canonical
// name; when one setting is named several times, the spelling of lowest rank
// gives the value and the first spelling the position.
MetadataValue canonical_mapping(const MetadataObject& document) {
    MetadataObject out;
    std::map<std::string_view, int> ranks;
    for (const auto& [key, value] : document) {
        std::optional<std::string_view> canonical = canonical_setting_key(key);
        if (!canonical && (key == kPandocMetadataKey || key == kPandocMetadataSnakeKey)) canonical = kPandocMetadataKey;
        if (!canonical) {
            out.insert(key, value);
            continue;
        }
        int rank = setting_alias_rank(key, *canonical);
        auto seen = ranks.find(*canonical);
        if (seen == ranks.end()) {
            ranks.emplace(*canonical, rank);
            out.insert(std::string(*canonical), value);
        } else if (rank < seen->second) {
            seen->second = rank;
            out.insert(std::string(*canonical), value);
        }
    }
    return MetadataValue(std::move(out));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    DORVEL_TRY(text, read_file_bytes(path));
    if (!platform::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

const WarningSink& stderr_warning_sink() {
    static const WarningSink sink = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    return sink;
}

Result<StyleSettings> load_style_file(const std::filesystem::path& path, const WarningSink& warn) {
    auto text = read_text_file(path);
    if (!text) return Error("Cannot read style settings: " + display_path(path)).caused_by(text.error());
    return parse_settings_text(*text, path, warn);
}

Result<StyleSettings> parse_settings_text(std::string_view text, const std::filesystem::path& path,
                                          const WarningSink& warn) {
    const std::string context = in_path("Invalid style settings", path);
    auto document = load_yaml_metadata(text);
    if (!document) {
        return std::move(document).error().context(in_path("Invalid YAML metadata", path)).context(context);
    }
    auto parsed = [&]() -> Result<StyleSettings> {
        MetadataValue canonical = canonical_mapping(*document->as_object());
        DORVEL_TRY(migration, migrate_legacy_metadata(canonical, path, "style.yml", warn));
        DORVEL_TRY(settings, settings_from_mapping(migration.settings));
        // The Word style entries are read where a DOCX is finished; read
        // once here too, a mistake in them is told with this file and the
        // entry's key before any build work, not after the engine's run.
        DORVEL_TRY(styles, parse_docx_styles(settings.values));
        (void)styles;
        settings.pandoc_metadata = std::move(migration.pandoc_metadata);
        settings.reply = std::move(migration.reply);
        DORVEL_TRY_STATUS(expand_math_fonts(settings.values, path));
        return settings;
    }();
    if (!parsed) return std::move(parsed).error().context(context);
    return parsed;
}

Result<ReplySettings> parse_reply_settings(const MetadataValue& reply, const std::filesystem::path& path,
                                           const WarningSink& warn) {
    DORVEL_TRY(migration, migrate_legacy_metadata(reply, path, "reply", warn));
    DORVEL_TRY(settings, settings_from_mapping(migration.settings));
    DORVEL_TRY_STATUS(expand_math_fonts(settings.values, path));
    return ReplySettings{std::move(settings.values), std::move(settings.explicit_keys),
                         std::move(migration.pandoc_metadata)};
}

namespace {

MetadataValue explicit_settings_metadata(const SettingValues& values, const SettingKeySet& explicit_keys) {
    MetadataObject out;
    for (SettingKey key : SETTING_KEY_ORDER) {
        if (!explicit_keys.contains(key)) continue;
        MetadataValue value = setting_value(values, key);
        if (!value.is_null()) out.insert(std::string(setting_key_name(key)), std::move(value));
    }
    return MetadataValue(std::move(out));
}

}  // namespace

MetadataValue settings_to_metadata(const StyleSettings& settings) {
    return explicit_settings_metadata(settings.values, settings.explicit_keys);
}

MetadataValue reply_settings_to_metadata(const ReplySettings& reply) {
    return explicit_settings_metadata(reply.values, reply.explicit_keys);
}

Status normalize_math_font(SettingValues& values, const MathFontSetting& font) {
    DORVEL_TRY(checked, parse_math_font(math_font_to_metadata(font)));
    values.mathtypeMathFont = std::move(checked);
    return {};
}

MetadataValue map_to_metadata(const MetadataObject& mapping) { return MetadataValue(mapping); }

}  // namespace dorvel::core
