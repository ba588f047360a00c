// Events that form files store: an event of a component is written as the name of the root's
// handler it is bound to ("OnClick": "Button1Click") and bound again by that name when read. A
// class lists its stored events, a root class (a form) the handlers they may name; both are
// listed once, at start-up, next to the class.
#pragma once

#include "platform/objects/Platform.Classes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Platform {

// A handler a root class offers: bound to a root, it makes a TEvent of its signature, held behind
// a void pointer.
struct THandlerInfo {
    std::string Name;
    std::type_index Signature = typeid(void);
    std::function<std::shared_ptr<void>(TObject* ARoot)> MakeEvent;
};

// A stored event. The void pointers are events of Signature, as a handler of the same signature
// makes them; null clears the event.
struct TEventInfo {
    std::string Name;
    std::type_index Signature = typeid(void);
    std::function<bool(const TObject* AInstance)> IsAssigned;
    std::function<bool(const TObject* AInstance, const void* AEvent)> Holds;
    std::function<void(TObject* AInstance, const void* AEvent)> Assign;
};

void AddFormEvent(const TClassInfo* AClass, TEventInfo AEvent);
void AddFormHandler(const TClassInfo* AClass, THandlerInfo AHandler);

// The stored events of AClass and its ancestors, ancestors' first; an event a descendant lists
// again stands in the ancestor's place. By name (ASCII case ignored), the most derived first.
std::vector<const TEventInfo*> FormEventsOf(const TClassInfo* AClass);
const TEventInfo* FindFormEvent(const TClassInfo* AClass, std::string_view AName);
// The handlers of AClass and its ancestors, the most derived first.
std::vector<const THandlerInfo*> FormHandlersOf(const TClassInfo* AClass);
const THandlerInfo* FindFormHandler(const TClassInfo* AClass, std::string_view AName);

// A list of handler names as a person writes one (a tool's "FormKeyDown, Timer1Timer", or a file
// of them): names apart by commas, blanks or line ends, each once, in the order given; "#" begins a
// comment that runs to the line's end, and a UTF-8 byte-order mark at the start is skipped. A name is
// what a method's name can be (a letter or "_", then letters, digits and "_"); anything else raises
// EConvertError naming it and its place (1-based line and column).
std::vector<std::string> ParseHandlerNames(std::string_view AText);

namespace Detail {
template <class T, class S, class G, class A> void AddFormEventOf(const char* AName, G AGet, A AAssign) {
    using E = TEvent<S>;
    TEventInfo e;
    e.Name = AName;
    e.Signature = typeid(E);
    e.IsAssigned = [AGet](const TObject* AInstance) {
        return static_cast<bool>(AGet(static_cast<const T*>(AInstance)));
    };
    e.Holds = [AGet](const TObject* AInstance, const void* AEvent) {
        return AGet(static_cast<const T*>(AInstance)) == *static_cast<const E*>(AEvent);
    };
    e.Assign = [AAssign](TObject* AInstance, const void* AEvent) {
        AAssign(static_cast<T*>(AInstance), AEvent ? *static_cast<const E*>(AEvent) : E());
    };
    AddFormEvent(T::StaticClass(), std::move(e));
}
} // namespace Detail

// A public TEvent field stored by handler name.
template <class T, class S> void RegisterFormEvent(const char* AName, TEvent<S> T::*AField) {
    Detail::AddFormEventOf<T, S>(
        AName, [AField](const T* AInstance) -> const TEvent<S>& { return AInstance->*AField; },
        [AField](T* AInstance, const TEvent<S>& AValue) { AInstance->*AField = AValue; });
}

// An event read through a getter and written through a setter.
template <class T, class S, class TArg>
void RegisterFormEvent(const char* AName, const TEvent<S>& (T::*AGetter)() const, void (T::*ASetter)(TArg)) {
    Detail::AddFormEventOf<T, S>(
        AName, [AGetter](const T* AInstance) -> const TEvent<S>& { return (AInstance->*AGetter)(); },
        [ASetter](T* AInstance, const TEvent<S>& AValue) { (AInstance->*ASetter)(AValue); });
}

// An event read and bound through two functions of the instance: AGet(const T*) gives the event
// (a TEvent<S>), AAssign(T*, const TEvent<S>&) binds one.
template <class T, class S, class G, class A>
void RegisterFormEventThrough(const char* AName, G AGet, A AAssign) {
    Detail::AddFormEventOf<T, S>(AName, std::move(AGet), std::move(AAssign));
}

// A method of a root class that stored events may name.
template <class T, class... TArgs> void RegisterFormHandler(const char* AName, void (T::*AMethod)(TArgs...)) {
    using E = TEvent<void(TArgs...)>;
    THandlerInfo h;
    h.Name = AName;
    h.Signature = typeid(E);
    h.MakeEvent = [AMethod](TObject* ARoot) -> std::shared_ptr<void> {
        return std::make_shared<E>(static_cast<T*>(ARoot), AMethod);
    };
    AddFormHandler(T::StaticClass(), std::move(h));
}

} // namespace Platform
