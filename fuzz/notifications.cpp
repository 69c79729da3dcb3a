// The device notification parser on arbitrary bytes: every read the receive
// thread could get.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/stream.h"

namespace {

struct COUNTS {
    int Notifications = 0;
};

void Count(void* context, const DEVICE_NOTIFICATION& notification)
{
    auto* counts = static_cast<COUNTS*>(context);
    ++counts->Notifications;
    if (notification.Kind == NOTIFY_DELAY && (notification.DelayValue < 0 || notification.DelayValue > 128775)) {
        std::abort();
    }
    if (notification.Kind != NOTIFY_DELAY && notification.DelayValue != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    const int n = static_cast<int>(size);
    COUNTS counts;
    int skipped = HandleNotifications(data, n, Count, &counts);
    // Every notification takes at least one byte, every skipped byte one.
    if (skipped < 0 || skipped + counts.Notifications > n) {
        std::abort();
    }
    for (int i = 0; i < n; ++i) {
        DEVICE_NOTIFICATION notification;
        if (ParseNotification(data + i, n - i, &notification) && NotificationLength(data[i]) > n - i) {
            std::abort();
        }
    }
    return 0;
}
