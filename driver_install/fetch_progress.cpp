// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/fetch_progress.h"

namespace driver_install {

namespace {

std::atomic<FetchObserver*> observer{nullptr};

}  // namespace

void setFetchObserver(FetchObserver* newObserver)
{
    observer = newObserver;
}

FetchObserver* fetchObserver()
{
    return observer;
}

}  // namespace driver_install
