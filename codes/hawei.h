// SPDX-License-Identifier: GPL-3.0-or-later
// The purchase engine: what every session presses, and the switch to press it.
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

// Set on the GUI thread, read by the workers: a reader gets the old or the new text whole.
class SharedText {
public:
    QString get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Swapped in this header so the race checker sees it (Qt's own code is not instrumented).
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

    // An empty argument puts its default back.
    void setting(const QString& newUrl, const QString& newSelector);

    // A browser for the user to log in by hand; its cookies are saved as the account.
    void addLogin(const QString& name, QWidget* parent, Myignals* ms);

    // The worker: logs the session in, then presses whenever start_kg is on. Returns only
    // when its set-up fails.
    void start(const QString& name, std::shared_ptr<webdriver::Session> session, Myignals* ms);

private:
    void setUpSession(const QString& name, webdriver::Session& session);
    void pressCycle(const QString& name, webdriver::Session& session, Myignals* ms,
                    bool& firstStart);
    bool logFirstStart(const QString& name, webdriver::Session& session, Myignals* ms);
};
