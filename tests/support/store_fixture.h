// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny store on 127.0.0.1: the buy button (the tool's default selector) shows to logged-in
// visitors only, an open sale leads to "#checkoutSubmit", and each account's presses are counted.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_http_server.h"

class StoreFixture {
public:
    static constexpr const char* kProductPath = "/product/10086726905036.html";
    static constexpr const char* kBuyButtonText = "立即申购";

    StoreFixture();

    // While the sale is closed, a buy click is recorded and the product page stays.
    void setSaleOpen(bool open);

    std::string productUrl() const;
    // A page of the store that never finishes loading, as a store overrun at sale time.
    std::string hangingUrl() const;
    int hangingLoads() const;
    // Logs the visitor in as the account (sets its cookies) and sends it on to the product page.
    std::string loginUrl(const std::string& account) const;

    // The cookies a browser logged in as the account holds, as Get All Cookies returns them.
    nlohmann::ordered_json cookiesOf(const std::string& account) const;

    int loggedInLoads(const std::string& account) const { return count(loggedInLoads_, account); }
    // Presses of the buy button, whether the sale was open or not.
    int buyClicks(const std::string& account) const;
    int orderSubmissions(const std::string& account) const { return count(submissions_, account); }
    int anonymousLoads() const;
    // How many browser tabs have pressed the buy button as the account.
    int pressingTabs(const std::string& account) const;
    // When each of the account's tabs pressed the buy button.
    using PressTimes = std::map<std::string, std::vector<std::chrono::steady_clock::time_point>>;
    PressTimes pressTimesOf(const std::string& account) const;

private:
    using Counts = std::map<std::string, int>;
    HttpResponse productPage(const HttpRequest& request);
    static const char* const kPressScript;
    HttpResponse press(const HttpRequest& request);
    HttpResponse orderPage(const HttpRequest& request);
    HttpResponse submit(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
    HttpResponse hang(const HttpRequest& request);
    void record(Counts& counts, const std::string& account);
    int count(const Counts& counts, const std::string& account) const;

    TestHttpServer server_;
    mutable std::mutex mutex_;
    Counts loggedInLoads_;
    Counts submissions_;
    std::map<std::string, PressTimes> pressesOf_;
    int anonymousLoads_ = 0;
    int hangingLoads_ = 0;
    bool saleOpen_ = true;
};
