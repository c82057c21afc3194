// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/answer_shapes.h"

namespace {

const char* const kPlatforms[] = {"linux64", "mac-arm64", "mac-x64", "win32", "win64"};

std::string downloadsOf(const std::string& version, const std::string& product)
{
    std::string downloads = "\"" + product + "\":[";
    for (const char* platform : kPlatforms) {
        if (downloads.back() != '[')
            downloads += ',';
        downloads += std::string("{\"platform\":\"") + platform
                     + "\",\"url\":\"https://storage.googleapis.com/chrome-for-testing-public/"
                     + version + "/" + platform + "/" + product + "-" + platform + ".zip\"}";
    }
    return downloads + "]";
}

std::string entryOf(const std::string& version)
{
    return "{\"version\":\"" + version + "\",\"revision\":\"1\",\"downloads\":{"
           + downloadsOf(version, "chrome") + "," + downloadsOf(version, "chromedriver") + ","
           + downloadsOf(version, "chrome-headless-shell") + "}}";
}

std::string answerAround(const std::string& group, const std::string& key, const std::string& entry)
{
    return "{\"timestamp\":\"2025-01-01T00:00:00.000Z\",\"" + group + "\":{\"" + key + "\":" + entry
           + "}}";
}

}  // namespace

std::string answerOfManyBuilds(const std::string& driver, std::size_t bytes)
{
    const std::string build = driver.substr(0, driver.rfind('.'));
    const std::string last = "\"" + build + "\":" + entryOf(driver) + "}}";
    std::string answer = "{\"timestamp\":\"2025-01-01T00:00:00.000Z\",\"builds\":{";
    for (int other = 0;; ++other) {
        const std::string version = "100.0." + std::to_string(other) + ".0";
        const std::string entry =
            "\"100.0." + std::to_string(other) + "\":" + entryOf(version) + ",";
        if (answer.size() + entry.size() + last.size() > bytes)
            break;
        answer += entry;
    }
    return answer + last;
}

std::string deeplyNestedAnswer(const std::string& group, const std::string& key, std::size_t depth)
{
    return answerAround(group, key, std::string(depth, '[') + std::string(depth, ']'));
}

std::string wideAnswer(const std::string& group, const std::string& key, std::size_t members)
{
    std::string entry = "{";
    for (std::size_t member = 0; member < members; ++member)
        entry += (member ? ",\"m" : "\"m") + std::to_string(member) + "\":0";
    return answerAround(group, key, entry + "}");
}
