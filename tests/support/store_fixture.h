// A tiny online store for the tests, served on 127.0.0.1. Its product page shows the buy button
// (matching the tool's default selector) only to a logged-in visitor; the buy click leads to the
// order page with "#checkoutSubmit"; the store records what reached it, per account.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/test_http_server.h"

class StoreFixture {
public:
    static constexpr const char* kProductPath = "/product/10086726905036.html";
    static constexpr const char* kBuyButtonText = "立即申购";

    StoreFixture();

    // While the sale is closed, a buy click only brings the visitor back to the product page.
    void setSaleOpen(bool open);

    std::string productUrl() const;
    // Logs the visitor in as the account (sets its cookies) and sends it on to the product page.
    std::string loginUrl(const std::string& account) const;

    // The cookies a browser logged in as the account holds, as Get All Cookies returns them.
    nlohmann::ordered_json cookiesOf(const std::string& account) const;

    int loggedInLoads(const std::string& account) const { return count(loggedInLoads_, account); }
    int buyClicks(const std::string& account) const { return count(buyClicks_, account); }
    int orderSubmissions(const std::string& account) const { return count(submissions_, account); }
    int anonymousLoads() const;
    // How many browser tabs have pressed the buy button as the account.
    int pressingTabs(const std::string& account) const;

private:
    using Counts = std::map<std::string, int>;
    HttpResponse productPage(const HttpRequest& request);
    HttpResponse buy(const HttpRequest& request);
    HttpResponse submit(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
    void record(Counts& counts, const std::string& account);
    int count(const Counts& counts, const std::string& account) const;

    TestHttpServer server_;
    mutable std::mutex mutex_;
    Counts loggedInLoads_;
    Counts buyClicks_;
    Counts submissions_;
    std::map<std::string, std::set<std::string>> tabsOf_;
    int anonymousLoads_ = 0;
    bool saleOpen_ = true;
};
