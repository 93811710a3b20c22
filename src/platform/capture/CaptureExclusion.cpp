/*
 * Keeps a process-wide, mutex-guarded list of window ids and a counter that moves only when the
 * list really changes. A zero id, a repeated add or a remove of an unknown id leaves both alone,
 * so a reader comparing generations is not sent to look again for nothing.
 */
#include "platform/capture/CaptureExclusion.h"

#include <algorithm>

namespace nuvaro::platform::capture {

CaptureExclusion& CaptureExclusion::shared()
{
    static CaptureExclusion registry;
    return registry;
}

void CaptureExclusion::add(std::uint32_t windowId)
{
    if (windowId == 0)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_ids.begin(), m_ids.end(), windowId) == m_ids.end()) {
        m_ids.push_back(windowId);
        ++m_generation;
    }
}

void CaptureExclusion::remove(std::uint32_t windowId)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find(m_ids.begin(), m_ids.end(), windowId);
    if (it != m_ids.end()) {
        m_ids.erase(it);
        ++m_generation;
    }
}

bool CaptureExclusion::contains(std::uint32_t windowId) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_ids.begin(), m_ids.end(), windowId) != m_ids.end();
}

std::vector<std::uint32_t> CaptureExclusion::ids() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so callers can walk it while other threads change the list.
    return m_ids;
}

std::uint64_t CaptureExclusion::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

} // namespace nuvaro::platform::capture
