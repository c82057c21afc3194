// SPDX-License-Identifier: GPL-3.0-or-later
// The written form of cookie files against reference outputs of Python's json.dumps(value).
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <QtTest>

#include <nlohmann/json.hpp>

#include "codes/json_written_form.h"
#include "tests/support/test_main.h"

using Json = nlohmann::ordered_json;
Q_DECLARE_METATYPE(Json)

class JsonWrittenFormTest : public QObject {
    Q_OBJECT

private slots:
    void matchesPythonJsonDumps_data();
    void matchesPythonJsonDumps();
    void invalidUtf8IsRefused_data();
    void invalidUtf8IsRefused();
    void deepNestingIsWritten();
};

namespace {

void addRow(const char* name, const Json& value, const char* expected)
{
    QTest::newRow(name) << value << QByteArray(expected);
}

void addParsedRow(const char* name, const char* jsonText, const char* expected)
{
    addRow(name, Json::parse(jsonText), expected);
}

}  // namespace

void JsonWrittenFormTest::matchesPythonJsonDumps_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QByteArray>("expected");

    addParsedRow("chinese", R"("账号:张三 cookie值")",
                 R"("\u8d26\u53f7:\u5f20\u4e09 cookie\u503c")");
    addParsedRow("emoji_surrogate_pair", R"("ok 😀")", R"("ok \ud83d\ude00")");
    addParsedRow("highest_code_point", R"("\udbff\udfff")", R"("\udbff\udfff")");
    addParsedRow("quotes_backslash_slash", R"("say \"hi\" \\ a/b")", R"("say \"hi\" \\ a/b")");
    addParsedRow("short_escapes", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")");
    addParsedRow("control_without_short_escape", R"("\u0000\u0001\u001f")",
                 R"("\u0000\u0001\u001f")");
    addParsedRow("delete_char", R"("~\u007f")", R"("~\u007f")");
    addParsedRow("latin1_and_bmp", R"("é\u2028\uffff")", R"("\u00e9\u2028\uffff")");
    addParsedRow("integers",
                 R"([0, -1, 42, -9223372036854775808, 9223372036854775807, 18446744073709551615])",
                 R"([0, -1, 42, -9223372036854775808, 9223372036854775807, 18446744073709551615])");
    addParsedRow(
        "floats_fixed", R"([0.5, 1.0, -0.0, 0.1, 123456.789, 0.0001, 1e15, 1234567890123456.8])",
        R"([0.5, 1.0, -0.0, 0.1, 123456.789, 0.0001, 1000000000000000.0, 1234567890123456.8])");
    addParsedRow(
        "floats_exponent",
        R"([1e16, 1.5e-7, 1e-5, 2.5e-05, 1e22, 5e-324, 1.7976931348623157e308, -1.25e100])",
        R"([1e+16, 1.5e-07, 1e-05, 2.5e-05, 1e+22, 5e-324, 1.7976931348623157e+308, -1.25e+100])");
    addRow("not_a_number_and_infinities",
           Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}),
           R"([NaN, Infinity, -Infinity])");
    addParsedRow("literals", R"([true, false, null])", R"([true, false, null])");
    addParsedRow("empty_array", R"([])", R"([])");
    addParsedRow("empty_containers", R"([[], {}, [{}], []])", R"([[], {}, [{}], []])");
    addParsedRow("member_order_kept", R"({"value": "v", "name": "n", "domain": "d", "path": "/"})",
                 R"({"value": "v", "name": "n", "domain": "d", "path": "/"})");
    addParsedRow("escaped_key", R"({"键\n": 1, "": ""})", R"({"\u952e\n": 1, "": ""})");
    addParsedRow("white_space_dropped", "[ {\n\t\"a\" :1 ,\"b\":[ 2 ,3 ] } ]",
                 R"([{"a": 1, "b": [2, 3]}])");
    addParsedRow(
        "cookies_from_browser",
        R"([{"domain": ".shop.example", "expiry": 1767225600, "httpOnly": false, "name": "sid", "path": "/", "sameSite": "Lax", "secure": true, "value": "a=b;c"}, {"domain": "shop.example", "name": "cart", "path": "/cart", "value": "%E5%95%86%E5%93%81"}])",
        R"([{"domain": ".shop.example", "expiry": 1767225600, "httpOnly": false, "name": "sid", "path": "/", "sameSite": "Lax", "secure": true, "value": "a=b;c"}, {"domain": "shop.example", "name": "cart", "path": "/cart", "value": "%E5%95%86%E5%93%81"}])");
}

void JsonWrittenFormTest::matchesPythonJsonDumps()
{
    QFETCH(Json, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(toWrittenForm(value)), expected);
}

void JsonWrittenFormTest::invalidUtf8IsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("stray_continuation_byte") << QByteArray("a\x80");
    QTest::newRow("truncated_sequence") << QByteArray("\xe8\xb4");
    QTest::newRow("overlong_slash") << QByteArray("\xc0\xaf");
    QTest::newRow("encoded_surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("beyond_highest_code_point") << QByteArray("\xf4\x90\x80\x80");
}

void JsonWrittenFormTest::invalidUtf8IsRefused()
{
    QFETCH(QByteArray, text);
    const Json asValue = Json::array({text.toStdString()});
    Json asKey = Json::object();
    asKey[text.toStdString()] = 1;
    QVERIFY_EXCEPTION_THROWN(toWrittenForm(asValue), std::invalid_argument);
    QVERIFY_EXCEPTION_THROWN(toWrittenForm(asKey), std::invalid_argument);
}

void JsonWrittenFormTest::deepNestingIsWritten()
{
    const int depth = 200000;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    QCOMPARE(toWrittenForm(Json::parse(text)), text);
}

ZORVANTI_TEST_MAIN(JsonWrittenFormTest)
#include "test_json_written_form.moc"
