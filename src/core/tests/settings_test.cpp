#include "dorvel/core/settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/core/style_file.hpp"

namespace dorvel::core {
namespace {

MetadataValue v(const std::string& json) {
    auto r = read_json(json);
    EXPECT_TRUE(r.ok()) << json;
    return r.ok() ? *r : MetadataValue();
}

// The settings a mapping gives, as their metadata mapping (explicit keys in
// emission order), or "error: " and the message.
std::string validate(const std::string& json) {
    auto r = settings_from_mapping(v(json));
    if (!r) return "error: " + r.error().display();
    return settings_to_metadata(*r).to_json();
}

TEST(Settings, EmptyMappingGivesTheCodeDefaults) {
    auto s = settings_from_mapping(MetadataValue::object());
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->explicit_keys.empty());
    EXPECT_EQ(s->values, default_settings().values);
    const SettingValues& d = s->values;
    EXPECT_FALSE(d.mathtype);
    EXPECT_EQ(d.mathtypeConversionMethod, ConversionMethod::Auto);
    EXPECT_EQ(d.mathtypeSvgBackend, SvgBackend::Typeset);
    EXPECT_TRUE(d.docxEmbedSvgImages);
    EXPECT_EQ(d.docxShowLineNumbers, LineNumberMode(std::string("continuous")));
    EXPECT_FALSE(d.docxPageMargins.has_value());
    EXPECT_EQ(d.mathtypeMathFont.font, "XITS Math");
    EXPECT_EQ(d.mathtypeMathFont.calligraphic_font, "New Computer Modern Math");
}

TEST(Settings, ValueRules) {
    struct Case {
        const char* name;
        const char* mapping;
        const char* expected;
    };
    const Case cases[] = {
        {"method_normalised", R"({"mathtypeConversionMethod":" Set_Data "})",
         R"({"mathtypeConversionMethod":"set-data"})"},
        {"method_sdk_spellings", R"({"mathtypeConversionMethod":"SDK_XFORM_OLE"})",
         R"({"mathtypeConversionMethod":"native-sdk"})"},
        {"method_mtef", R"({"mathtypeConversionMethod":"MTEF"})", R"({"mathtypeConversionMethod":"native"})"},
        {"method_number", R"({"mathtypeConversionMethod":3})", "error: mathtypeConversionMethod must be a string"},
        {"method_unknown", R"({"mathtypeConversionMethod":"mathtype-sdk"})",
         "error: unsupported MathType conversion method; expected one of: native, native-sdk, set-data, auto, both"},
        {"method_empty", R"({"mathtypeConversionMethod":""})",
         "error: unsupported MathType conversion method; expected one of: native, native-sdk, set-data, auto, both"},
        {"backend_case", R"({"mathtypeSvgBackend":"Typeset"})",
         "error: mathtypeSvgBackend must be texlayout or typeset"},
        {"backend", R"({"mathtypeSvgBackend":"texlayout"})", R"({"mathtypeSvgBackend":"texlayout"})"},
        {"mathtype_null", R"({"mathtype":null})", "error: mathtype must be a valid boolean"},
        {"mathtype_word", R"({"mathtype":"on"})", R"({"mathtype":true})"},
        {"page_numbers_null_is_unset", R"({"docxShowPageNumbers":null})", "{}"},
        {"delimiter_empty_is_set", R"({"citationNumberRangeDelimiter":""})", R"({"citationNumberRangeDelimiter":""})"},
        {"delimiter_kept_as_written", R"({"citationNumberRangeDelimiter":" – "})",
         R"({"citationNumberRangeDelimiter":" – "})"},
        {"delimiter_number", R"({"citationNumberRangeDelimiter":5})",
         "error: citationNumberRangeDelimiter must be a string"},
        {"line_numbers_text", R"({"docxShowLineNumbers":"yes"})", R"({"docxShowLineNumbers":"yes"})"},
        {"line_numbers_number", R"({"docxShowLineNumbers":1})", R"({"docxShowLineNumbers":true})"},
        {"line_numbers_null", R"({"docxShowLineNumbers":null})",
         "error: docxShowLineNumbers must be true, false or one of continuous, newPage, newSection, got: None"},
        {"line_numbers_other_number", R"({"docxShowLineNumbers":42})",
         "error: docxShowLineNumbers must be true, false or one of continuous, newPage, newSection, got: 42"},
        {"line_numbers_list", R"({"docxShowLineNumbers":[true]})",
         "error: docxShowLineNumbers must be true, false or one of continuous, newPage, newSection, got: [true]"},
        {"width_bool", R"({"docxPageWidth":true})", R"({"docxPageWidth":1})"},
        {"width_text_unchecked", R"({"docxPageWidth":"abc"})", R"({"docxPageWidth":"abc"})"},
        {"width_list", R"({"docxPageWidth":[1]})", "error: docxPageWidth must be a length value"},
        {"margins_sorted", R"({"docxPageMargins":{"top":"1cm","left":2,"bottom":-1.5}})",
         R"({"docxPageMargins":{"bottom":-1.5,"left":2,"top":"1cm"}})"},
        {"margins_null_entry", R"({"docxPageMargins":{"top":null}})",
         "error: docxPageMargins.top must be a length value"},
        {"margins_not_mapping", R"({"docxPageMargins":"1cm"})", "error: docxPageMargins must be a mapping"},
        {"style_entry_text", R"({"docxStyle":{"Normal":"x"}})", "error: docxStyle.Normal must be a mapping"},
        {"style_not_mapping", R"({"docxStyle":[]})", "error: docxStyle must be a mapping"},
        {"dpi_float", R"({"docxSvgToPngDpi":300})", R"({"docxSvgToPngDpi":300.0})"},
        {"width_integer", R"({"docxSvgToPngWidth":800.0})", R"({"docxSvgToPngWidth":800})"},
        {"width_fraction", R"({"docxSvgToPngWidth":800.5})", "error: docxSvgToPngWidth must be an integer"},
        {"two_sizes", R"({"docxSvgToPngWidth":800,"docxSvgToPngDpi":300})",
         "error: Only one of docxSvgToPngWidth, docxSvgToPngScale, docxSvgToPngDpi can be set; got: "
         "docxSvgToPngWidth, docxSvgToPngDpi"},
        {"three_sizes", R"({"docxSvgToPngDpi":3,"docxSvgToPngScale":2,"docxSvgToPngWidth":1})",
         "error: Only one of docxSvgToPngWidth, docxSvgToPngScale, docxSvgToPngDpi can be set; got: "
         "docxSvgToPngWidth, docxSvgToPngScale, docxSvgToPngDpi"},
        {"one_size_with_nulls", R"({"docxSvgToPngWidth":800,"docxSvgToPngDpi":null,"docxSvgToPngScale":null})",
         R"({"docxSvgToPngWidth":800})"},
        {"duplicate_aliases", R"({"docx-page-width":1,"docxPageWidth":2})",
         "error: Duplicate aliases supplied for Dorvel setting: docxPageWidth"},
        {"unknown", R"({"Reply":{}})", "error: Unknown Dorvel setting: Reply"},
        {"emission_order", R"({"docxStyle":{},"mathtypeMathFont":"A","mathtypeSvgBackend":"typeset","mathtype":false})",
         R"({"mathtype":false,"mathtypeSvgBackend":"typeset","mathtypeMathFont":{"font":"A","calligraphicFont":"A"},"docxStyle":{}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.mapping), c.expected) << c.name;
}

TEST(Settings, NullIsStillExplicit) {
    auto s = settings_from_mapping(v(R"({"docxShowPageNumbers":null,"docxPageWidth":null})"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->explicit_keys, (SettingKeySet{SettingKey::DocxShowPageNumbers, SettingKey::DocxPageWidth}));
    EXPECT_FALSE(s->values.docxShowPageNumbers.has_value());
}

std::string margins(const std::string& json) {
    auto s = settings_from_mapping(v(json));
    if (!s) return "error: " + s.error().message();
    auto m = parse_page_margins(s->values);
    if (!m) return "error: " + m.error().message();
    if (!*m) return "unset";
    std::string out;
    for (const auto& [side, emu] : **m) out += side + "=" + std::to_string(emu) + ";";
    return out;
}

TEST(Settings, PageMargins) {
    struct Case {
        const char* name;
        const char* mapping;
        const char* expected;
    };
    const Case cases[] = {
        {"unset", "{}", "unset"},
        {"four_sides", R"({"docxPageMargins":{"top":"2.54cm","bottom":72,"left":"1in","right":"10mm"}})",
         "bottom=914400;left=914400;right=360000;top=914400;"},
        {"inside_wins", R"({"docxPageMargins":{"left":"2cm","inside":"3cm"}})", "left=1080000;"},
        {"outside_wins", R"({"docxPageMargins":{"outside":"1cm","right":"2cm"}})", "right=360000;"},
        {"only_unknown", R"({"docxPageMargins":{"gutter":"1cm"}})", ""},
        {"negative_text", R"({"docxPageMargins":{"top":"-1cm"}})",
         "error: docxPageMargins.top must be greater than or equal to 0"},
        {"negative_number", R"({"docxPageMargins":{"top":-1}})",
         "error: docxPageMargins.top must be greater than or equal to 0"},
        {"minus_zero", R"({"docxPageMargins":{"top":"-0"}})", "top=0;"},
        {"inside_reported_as_left", R"({"docxPageMargins":{"inside":"wide"}})",
         "error: docxPageMargins.left must be a length such as 12pt, 0.5cm, or 0.2in"},
        {"first_failing_side_in_order", R"({"docxPageMargins":{"right":"x","top":"y"}})",
         "error: docxPageMargins.top must be a length such as 12pt, 0.5cm, or 0.2in"},
        {"bool", R"({"docxPageMargins":{"top":true}})", "top=12700;"},
    };
    for (const auto& c : cases) EXPECT_EQ(margins(c.mapping), c.expected) << c.name;
}

}  // namespace
}  // namespace dorvel::core
