// The graphics driver's extension names with a membership test. The back end's class fills the
// list; PlatformClass makes instances of it once the back end has started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Slot.h"

namespace Vantrel {

class TExtensions {
public:
    using TFactory = std::unique_ptr<TExtensions> (*)();

    // Makes an instance of the back end's class; the base class until the back end starts.
    static TBackEndSlot<TFactory> PlatformClass;
    // A new instance through PlatformClass, filled.
    static std::unique_ptr<TExtensions> Create();

    TExtensions() = default;
    virtual ~TExtensions() = default;
    TExtensions(const TExtensions&) = delete;
    TExtensions& operator=(const TExtensions&) = delete;

    // Fills the list (the second phase of construction).
    virtual void AfterConstruction();

    // The names, sorted without regard to case.
    std::vector<std::string> Extensions;

    // The renderer's name in upper case.
    const std::string& Renderer() const { return FRenderer; }
    // Whether the list holds the name, in any case.
    bool GetExtension(const std::string& AName) const;
    bool Extension(const std::string& AName) const { return GetExtension(AName); }

protected:
    // The back end's work; the base class raises the abstract-method error.
    virtual void FillExtensions();
    // Adds the names of a blank-separated list: each blank ends a name, so two blanks in a row
    // add an empty name and a trailing blank adds nothing.
    void AddExtensionNames(const std::string& AText);
    void SortExtensions();

    std::string FRenderer;
};

} // namespace Vantrel
