#include "Notices.h"

#include <array>
#include <deque>
#include <mutex>

namespace loader::win32::notices {

namespace {

// The queue of the process's notices, and which kinds were told.
struct Queue {
    std::mutex lock;
    std::deque<std::string> texts;
    std::array<bool, static_cast<std::size_t>(Kind::Count)> told{};
};

// Never destroyed: the loader's thread may tell something while the process ends.
Queue& TheQueue()
{
    static auto* queue = new Queue;
    return *queue;
}

}  // namespace

void Tell(std::string text)
{
    Queue& queue = TheQueue();
    const std::lock_guard lock(queue.lock);
    queue.texts.push_back(std::move(text));
}

void TellOnce(Kind kind, std::string text)
{
    Queue& queue = TheQueue();
    const std::lock_guard lock(queue.lock);
    bool& told = queue.told[static_cast<std::size_t>(kind)];
    if (told)
        return;
    told = true;
    queue.texts.push_back(std::move(text));
}

std::optional<std::string> Take()
{
    Queue& queue = TheQueue();
    const std::lock_guard lock(queue.lock);
    if (queue.texts.empty())
        return std::nullopt;
    std::string text = std::move(queue.texts.front());
    queue.texts.pop_front();
    return text;
}

}  // namespace loader::win32::notices
