/*
 * Keeps two process-wide tables, one of stored events and one of handlers, each keyed by class.
 * Registration appends to a class's own list; lookups walk the Parent links and collect pointers
 * into those lists. Both work under one lock, but the pointers are used after it is released, so a
 * registered entry must not be changed or removed later. Parsing a text of handler names stands
 * apart and touches neither table.
 */
#include "platform/objects/Platform.FormEvents.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>

namespace Platform {

namespace {

// Lists stay where they were put (a deque never moves its elements), so the pointers handed out
// stay valid while more classes register.
struct TFormEventTables {
    std::mutex Lock;
    // Adding a class to a std::map leaves the other classes' lists where they are, which the
    // pointers handed out need as well.
    std::map<const TClassInfo*, std::deque<TEventInfo>> Events;
    std::map<const TClassInfo*, std::deque<THandlerInfo>> Handlers;
};

// Built on the first call, so a registration made during static initialisation finds the tables
// ready, whichever source file runs first.
TFormEventTables& Tables() {
    static TFormEventTables tables;
    return tables;
}

} // namespace

void AddFormEvent(const TClassInfo* AClass, TEventInfo AEvent) {
    TFormEventTables& tables = Tables();
    std::scoped_lock lock(tables.Lock);
    // The first entry of a class creates its list. Names are not checked for repeats here: within
    // one class the later event wins, but the earlier handler.
    tables.Events[AClass].push_back(std::move(AEvent));
}

void AddFormHandler(const TClassInfo* AClass, THandlerInfo AHandler) {
    TFormEventTables& tables = Tables();
    std::scoped_lock lock(tables.Lock);
    tables.Handlers[AClass].push_back(std::move(AHandler));
}

std::vector<const TEventInfo*> FormEventsOf(const TClassInfo* AClass) {
    std::vector<const TClassInfo*> chain;
    // Each parent goes to the front, so the root ancestor comes first; a null class gives an empty
    // result.
    for (const TClassInfo* c = AClass; c; c = c->Parent)
        chain.insert(chain.begin(), c);
    TFormEventTables& tables = Tables();
    std::scoped_lock lock(tables.Lock);
    std::vector<const TEventInfo*> result;
    for (const TClassInfo* c : chain)
        if (auto found = tables.Events.find(c); found != tables.Events.end())
            for (const TEventInfo& event : found->second) {
                // A class that lists an event of an ancestor again reads and binds it its own
                // way; the event is still written once, where the ancestor put it.
                auto same = std::find_if(result.begin(), result.end(), [&](const TEventInfo* AListed) {
                    return SameText(AListed->Name, event.Name);
                });
                // With OnClick and OnKey from an ancestor and OnClick again from a descendant, the
                // result is the descendant's OnClick, then the ancestor's OnKey.
                if (same != result.end())
                    *same = &event;
                else
                    result.push_back(&event);
            }
    return result;
}

const TEventInfo* FindFormEvent(const TClassInfo* AClass, std::string_view AName) {
    // This call takes the lock itself, and std::mutex is not recursive, so the lock must not be
    // held here.
    const std::vector<const TEventInfo*> events = FormEventsOf(AClass);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (SameText((*it)->Name, AName))
            return *it;
    return nullptr;
}

// Unlike events, a handler listed again does not replace the ancestor's: both are returned, and
// FindFormHandler relies on the descendant's coming first.
std::vector<const THandlerInfo*> FormHandlersOf(const TClassInfo* AClass) {
    TFormEventTables& tables = Tables();
    std::scoped_lock lock(tables.Lock);
    std::vector<const THandlerInfo*> result;
    for (const TClassInfo* c = AClass; c; c = c->Parent)
        if (auto found = tables.Handlers.find(c); found != tables.Handlers.end())
            for (const THandlerInfo& handler : found->second)
                result.push_back(&handler);
    return result;
}

const THandlerInfo* FindFormHandler(const TClassInfo* AClass, std::string_view AName) {
    for (const THandlerInfo* handler : FormHandlersOf(AClass))
        if (SameText(handler->Name, AName))
            return handler;
    return nullptr;
}

std::vector<std::string> ParseHandlerNames(std::string_view AText) {
    const auto isBlank = [](char AChar) {
        return AChar == ',' || AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
    };
    const auto isStart = [](char AChar) {
        return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || AChar == '_';
    };
    std::vector<std::string> names;
    // The views point into AText rather than into names, whose strings may move as the vector
    // grows.
    std::unordered_set<std::string_view> seen;
    int line = 1;
    std::size_t lineStart = 0;
    // A byte-order mark, as some editors save a text file, is no name.
    const std::size_t bom = AText.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t i = bom; i < AText.size();) {
        // A comment: from # to the line's end.
        if (AText[i] == '#') {
            // Stops on the line feed without consuming it, so that the blank branch below still
            // counts the line.
            while (i < AText.size() && AText[i] != '\n')
                ++i;
            continue;
        }
        if (isBlank(AText[i])) {
            if (AText[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
            ++i;
            continue;
        }
        const std::size_t begin = i;
        // The character at begin is neither blank nor "#", so the name has at least one character
        // and name[0] exists.
        while (i < AText.size() && !isBlank(AText[i]) && AText[i] != '#')
            ++i;
        const std::string_view name = AText.substr(begin, i - begin);
        const bool valid = isStart(name[0]) && std::all_of(name.begin(), name.end(), [&](char AChar) {
                               return isStart(AChar) || (AChar >= '0' && AChar <= '9');
                           });
        if (!valid) {
            // The message shows at most 40 bytes, and each byte outside printable ASCII becomes
            // "?".
            std::string shown(name.substr(0, 40));
            for (char& ch : shown)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F)
                    ch = '?';
            throw EConvertError("\"" + shown + (name.size() > 40 ? "..." : "") + "\" at line " +
                                std::to_string(line) + ", column " + std::to_string(begin - lineStart + 1) +
                                " is not a handler name");
        }
        // Repeats are matched by exact case, so "Foo" and "foo" are both kept.
        if (seen.insert(name).second)
            names.emplace_back(name);
    }
    return names;
}

} // namespace Platform
