// The purchase engine: what every browser session is to do, and whether to do it now.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QString>

class Myignals;
class QWidget;

namespace webdriver {
class Session;
}

// A text that the GUI thread replaces while worker threads read it: a reader always gets one
// whole text, the old or the new.
class SharedText {
public:
    QString get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // The old text is released outside the lock, and the member is changed by a swap in this
    // header, where a race checker sees it (Qt's own assignment is compiled without one).
    void set(const QString& text)
    {
        QString replaced = text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.swap(replaced);
        }
    }

private:
    mutable std::mutex mutex_;
    QString text_;
};

class HaiWei {
public:
    static const QString kDefaultUrl;
    static const QString kDefaultSelector;
    static const QString kCheckoutSelector;

    SharedText url;
    SharedText selector;
    std::atomic<bool> start_kg{false};

    // Stores each argument that is not empty; an empty one puts its default in force.
    void setting(const QString& newUrl, const QString& newSelector);

    // Opens a browser for the user to log in by hand and saves its cookies as the account.
    void addLogin(const QString& name, QWidget* parent, Myignals* ms);

    // The purchase worker: logs the session into the account, then presses the target button
    // whenever the run switch is on. Returns only when its set-up fails.
    void start(const QString& name, std::shared_ptr<webdriver::Session> session, Myignals* ms);

private:
    void setUpSession(const QString& name, webdriver::Session& session);
    void pressCycle(const QString& name, webdriver::Session& session, Myignals* ms,
                    bool& firstStart);
    bool logFirstStart(const QString& name, webdriver::Session& session, Myignals* ms);
};
