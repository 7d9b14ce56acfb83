// The import monitor: one record per import (title, path, versions, the
// failure codes reported, whether a stop was confirmed) behind a Monitor
// handle, the host's process-wide hooks for progress, messages and stopping,
// and the callback that the import entry points hand to the filter.
#include <mutex>
#include <new>
#include <string>

#include <zavpic32.h>

#include "handles.h"

namespace {

struct ImportMonitor final : HandleObject {
    std::string title;
    std::string path;
    int32_t flags = 0;
    int32_t filterVersion = 0;
    int32_t monitorValue = 0;
    int32_t rangeFrom = 0;
    int32_t rangeTo = 100;
    int32_t lastProgress = 0;
    int32_t firstFailure = 0;
    bool stopConfirmed = false;
};

std::mutex gHookLock;
ZavMonitorHooks gHooks = {};
bool gHooksSet = false;

bool CurrentHooks(ZavMonitorHooks* out)
{
    std::lock_guard<std::mutex> g(gHookLock);
    *out = gHooks;
    return gHooksSet;
}

// Asks the host's cancel hook; no hook never stops.
int32_t AskCancel()
{
    ZavMonitorHooks hooks;
    if (!CurrentHooks(&hooks) || !hooks.cancel)
        return 0;
    return hooks.cancel(hooks.context) ? 1 : 0;
}

std::string CopyText(const char* text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

extern "C" {

void ZAVAPI ZavSetMonitorHooks(const ZavMonitorHooks* hooks)
{
    std::lock_guard<std::mutex> g(gHookLock);
    gHooksSet = hooks != nullptr;
    gHooks = hooks ? *hooks : ZavMonitorHooks{};
}

uint32_t ZAVAPI OpenImportMonitor(HWND owner, const char* title, const char* path, int32_t flags,
                                  int32_t filterVersion, int32_t monitorValue)
{
    ImportMonitor* m = new (std::nothrow) ImportMonitor();
    if (!m)
        return 0;
    try {
        m->title = CopyText(title);
        m->path = CopyText(path);
    } catch (const std::bad_alloc&) {
        delete m;
        return 0;
    }
    m->flags = flags;
    m->filterVersion = filterVersion;
    m->monitorValue = monitorValue;
    return AddHandle(HandleKind::Monitor, m);
}

int16_t ZAVAPI CloseImportMonitor(uint32_t userData)
{
    ImportMonitor* m = Lookup<ImportMonitor>(userData, HandleKind::Monitor);
    if (!m)
        return 0;
    int32_t result = m->firstFailure ? m->firstFailure : (m->stopConfirmed ? 61 : 0);
    RemoveHandle(userData, HandleKind::Monitor);
    return (int16_t)result;
}

int32_t CALLBACK DefaultImportCallback(uint32_t userData, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                                       int32_t value3, int32_t* args)
{
    ImportMonitor* m = Lookup<ImportMonitor>(userData, HandleKind::Monitor);
    if (!m)
        return 0;
    ZavMonitorHooks hooks;
    bool haveHooks = CurrentHooks(&hooks);
    switch (kind) {
    case 0:
        if (code == -1) {
            m->rangeFrom = value1;
            m->rangeTo = value2;
            return 0;
        }
        if (code == 0) {
            m->lastProgress = value1;
            if (haveHooks && hooks.progress)
                hooks.progress(hooks.context, value1);
            return AskCancel();
        }
        return 0;
    case kZavCallbackNotice:
        if (haveHooks && hooks.notice)
            hooks.notice(hooks.context, code, value1, value2);
        return 0;
    case 2:
        if (code == 61) {
            // The filter confirms a stop the host asked for: the host's answer now decides.
            int32_t stop = AskCancel();
            if (stop)
                m->stopConfirmed = true;
            return stop;
        }
        return 0;
    case 3:
        if (haveHooks && hooks.message)
            hooks.message(hooks.context, code, value3);
        if (haveHooks && hooks.failure)
            hooks.failure(hooks.context, code, args);
        if (m->firstFailure == 0 && code != 0 && code != 61)
            m->firstFailure = code;
        return 0;
    default:
        return 0;
    }
}

} // extern "C"
