// Message maps: one entry per handled message or control; a class's map is
// searched first, then its base's. Each entry calls the handler through a
// small function made inside the class's map, so handlers keep their types.
#pragma once

#include "afx/win_types.h"

class CCmdTarget;

// One row of a map. For WM_COMMAND the row is keyed by nCode and nID as well as the message; the
// macros for other messages leave both 0.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // 0 ends the map
    UINT nCode;     // notification code, for WM_COMMAND
    UINT nID;       // control or command id, for WM_COMMAND
    // The lambdas in the ON_ macros capture nothing, so they convert to this plain pointer and the
    // rows can sit in a static const array. `target` must be an object of the class whose map
    // holds the row, since the cast inside is unchecked.
    LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

// The base map is reached through a function, not a data pointer: each map is a local static set
// up at the latest on first call, so the chain does not depend on the initialization order of
// source files.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    // No count is stored; a search has to stop at the row whose nMessage is 0.
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The static function lets a derived class link to this map without an object; the virtual one
// finds the map of the object's real class. Access is left at protected, so members declared after
// the macro need their own specifier.
#define DECLARE_MESSAGE_MAP()                            \
  protected:                                             \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array that only END_MESSAGE_MAP closes, so nothing but ON_ rows may
// stand between them. As the rows' lambdas are inside a member function, they can call protected
// and private handlers of the class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {      \
        return GetThisMessageMap();                          \
    }                                                        \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() { \
        typedef theClass ThisClass;                          \
        typedef baseClass TheBaseClass;                      \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Adds the closing zero row and the link to the base. The sizeof uses ThisClass in maps without
// rows, where the typedef would otherwise go unused.
#define END_MESSAGE_MAP()                                                                     \
    { 0, 0, 0, nullptr }                                                                      \
    }                                                                                         \
    ;                                                                                         \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries}; \
    (void)sizeof(ThisClass);                                                                  \
    return &messageMap;                                                                       \
    }

// Handlers declared afx_msg, as the class library writes them.
#define afx_msg

// ThisClass is the typedef local to BEGIN_MESSAGE_MAP, so this works only within a map.
#define AFX_THIS(t) static_cast<ThisClass*>(t)

// BN_CLICKED is also 0, so this row has the same key as an ON_BN_CLICKED row for the same id.
#define ON_COMMAND(id, memberFxn)                                              \
    {WM_COMMAND, 0, (UINT)(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->memberFxn();                                             \
         return 0;                                                             \
     }},
#define ON_BN_CLICKED(id, memberFxn)                                                    \
    {WM_COMMAND, BN_CLICKED, (UINT)(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->memberFxn();                                                      \
         return 0;                                                                      \
     }},
// Unlike the command rows, the handler gets both raw parameters and its return value becomes the
// message's result.
#define ON_MESSAGE(message, memberFxn) \
    {(UINT)(message), 0, 0,            \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return AFX_THIS(t)->memberFxn(w, l); }},
#define ON_WM_SYSCOMMAND()                                                   \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         AFX_THIS(t)->OnSysCommand((UINT)w, l);                              \
         return 0;                                                           \
     }},
#define ON_WM_PAINT()                                               \
    {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnPaint();                                    \
         return 0;                                                  \
     }},
// The handler's cursor handle travels back as the message result, so it must not be replaced by 0.
#define ON_WM_QUERYDRAGICON()                                               \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         return (LRESULT)AFX_THIS(t)->OnQueryDragIcon();                    \
     }},
// The timer id arrives in wParam; lParam is dropped.
#define ON_WM_TIMER()                                                 \
    {WM_TIMER, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnTimer((UINT_PTR)w);                           \
         return 0;                                                    \
     }},
#define ON_WM_CLOSE()                                               \
    {WM_CLOSE, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnClose();                                    \
         return 0;                                                  \
     }},
