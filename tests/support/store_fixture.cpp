// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/store_fixture.h"

namespace {

constexpr const char* kSessionCookie = "session";
constexpr const char* kNicknameValue = "张三";

std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
           + "</title></head><body>" + body + "</body></html>";
}

HttpResponse html(const std::string& title, const std::string& body)
{
    HttpResponse response;
    response.body = page(title, body);
    return response;
}

nlohmann::ordered_json browserCookie(const std::string& name, const std::string& value)
{
    return {{"domain", "127.0.0.1"}, {"httpOnly", false}, {"name", name},  {"path", "/"},
            {"sameSite", "Lax"},     {"secure", false},   {"value", value}};
}

}  // namespace

StoreFixture::StoreFixture()
{
    server_.route(kProductPath, [this](const HttpRequest& r) { return productPage(r); });
    server_.route("/press", [this](const HttpRequest& r) { return press(r); });
    server_.route("/buy", [this](const HttpRequest& r) { return orderPage(r); });
    server_.route("/submit", [this](const HttpRequest& r) { return submit(r); });
    server_.route("/login", [this](const HttpRequest& r) { return login(r); });
    server_.route("/hang", [this](const HttpRequest& r) { return hang(r); });
}

std::string StoreFixture::hangingUrl() const
{
    return server_.url("/hang");
}

int StoreFixture::hangingLoads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hangingLoads_;
}

HttpResponse StoreFixture::hang(const HttpRequest&)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++hangingLoads_;
    HttpResponse response;
    response.neverAnswer = true;
    return response;
}

std::string StoreFixture::productUrl() const
{
    return server_.url(kProductPath);
}

std::string StoreFixture::loginUrl(const std::string& account) const
{
    return server_.url("/login?account=" + account);
}

nlohmann::ordered_json StoreFixture::cookiesOf(const std::string& account) const
{
    return nlohmann::ordered_json::array({browserCookie("nick", kNicknameValue),
                                          browserCookie(kSessionCookie, account),
                                          browserCookie("theme", "dark")});
}

void StoreFixture::setSaleOpen(bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    saleOpen_ = open;
}

StoreFixture::PressTimes StoreFixture::pressTimesOf(const std::string& account) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pressesOf_.find(account);
    return found == pressesOf_.end() ? PressTimes() : found->second;
}

int StoreFixture::buyClicks(const std::string& account) const
{
    int presses = 0;
    for (const auto& [tab, times] : pressTimesOf(account))
        presses += static_cast<int>(times.size());
    return presses;
}

int StoreFixture::pressingTabs(const std::string& account) const
{
    return static_cast<int>(pressTimesOf(account).size());
}

int StoreFixture::anonymousLoads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return anonymousLoads_;
}

HttpResponse StoreFixture::productPage(const HttpRequest& request)
{
    const std::string account = request.cookie(kSessionCookie);
    if (account.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++anonymousLoads_;
        return html("商品", "<p>请先登录</p><div id=\"pro-operation\"></div>");
    }
    record(loggedInLoads_, account);
    return html("商品", "<p>欢迎 " + account + "</p><div id=\"pro-operation\">"
                        "<a class=\"product-button01\" href=\"#\">加入购物车</a>"
                        "<a class=\"product-button02\" href=\"/buy\">" + kBuyButtonText + "</a></div>"
                        "<script>" + kPressScript + "</script>");
}

// Every press asks the store; only once the sale is open does the link lead on to the order page.
// Each tab names itself, so the store can tell the browsers of one account apart.
const char* const StoreFixture::kPressScript =
    "var tab = sessionStorage.tab || (sessionStorage.tab = Math.random().toString(36).slice(2));"
    "document.querySelector('.product-button02').addEventListener('click', function (event) {"
    "  var press = new XMLHttpRequest();"
    "  press.open('GET', '/press?tab=' + tab, false);"
    "  press.send();"
    "  if (press.responseText !== 'open') event.preventDefault();"
    "});";

HttpResponse StoreFixture::press(const HttpRequest& request)
{
    const std::string account = request.cookie(kSessionCookie);
    std::lock_guard<std::mutex> lock(mutex_);
    pressesOf_[account][request.parameter("tab")].push_back(std::chrono::steady_clock::now());
    HttpResponse response;
    response.contentType = "text/plain";
    response.body = saleOpen_ ? "open" : "closed";
    return response;
}

HttpResponse StoreFixture::orderPage(const HttpRequest&)
{
    return html("订单",
                "<form method=\"post\" action=\"/submit\">"
                "<button id=\"checkoutSubmit\" type=\"submit\">提交订单</button></form>");
}

HttpResponse StoreFixture::submit(const HttpRequest& request)
{
    record(submissions_, request.cookie(kSessionCookie));
    return html("完成", "<p>订单已提交,请付款</p>");
}

HttpResponse StoreFixture::login(const HttpRequest& request)
{
    const std::string account = request.parameter("account");
    HttpResponse response;
    response.status = 302;
    response.headers = {{"Set-Cookie", "nick=" + std::string(kNicknameValue) + "; Path=/"},
                        {"Set-Cookie", std::string(kSessionCookie) + "=" + account + "; Path=/"},
                        {"Set-Cookie", "theme=dark; Path=/"},
                        {"Location", kProductPath}};
    return response;
}

void StoreFixture::record(Counts& counts, const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts[account];
}

int StoreFixture::count(const Counts& counts, const std::string& account) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts.find(account);
    return found == counts.end() ? 0 : found->second;
}
