// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's shared state under concurrent use: the GUI thread replaces the texts and flips the
// run switch while worker threads read them. The test command also runs it with ThreadSanitizer,
// which reports any access to them that is not ordered by the lock or the atomic.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <QtTest>

#include "codes/hawei.h"
#include "tests/support/test_main.h"

class SharedStateTest : public QObject {
    Q_OBJECT

private slots:
    void readersAlwaysGetAWholeText()
    {
        HaiWei engine;
        const QStringList urls = {QString(4096, 'a'), QString(7, 'b'),
                                  QStringLiteral("http://127.0.0.1/商品")};
        const QStringList selectors = {QString(3000, '#'), QStringLiteral("#J_LinkBuy")};
        engine.setting(urls[0], selectors[0]);
        std::atomic<bool> stop{false};
        std::atomic<int> tornReads{0};
        std::atomic<long> reads{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!stop) {
                    if (!urls.contains(engine.url.get())
                        || !selectors.contains(engine.selector.get()))
                        ++tornReads;
                    (void)engine.start_kg.load();
                    ++reads;
                }
            });
        }
        // Until the readers have had their share, however few cores they get.
        for (int round = 0; round < 20000 || reads < 20000; ++round) {
            engine.setting(urls[round % urls.size()], selectors[round % selectors.size()]);
            engine.start_kg = round % 2 == 0;
        }
        stop = true;
        for (auto& reader : readers)
            reader.join();
        QVERIFY(reads > 0);
        QCOMPARE(tornReads.load(), 0);
    }
};

ZORVANTI_TEST_MAIN(SharedStateTest)
#include "test_shared_state.moc"
