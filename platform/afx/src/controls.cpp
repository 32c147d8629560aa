// Controls: buttons, check boxes, radio buttons, group boxes, edit fields
// and statics, with the Win32 behaviour the dialog code relies on.
#include "controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "afx/app.h"
#include "dialog_units.h"

namespace afx::detail {

namespace {

// A plain check box (BS_CHECKBOX) does not change when clicked; only the
// program sets it.
class CheckBox : public QCheckBox {
  public:
    CheckBox(bool automatic, QWidget* parent) : QCheckBox(parent), automatic_(automatic) {}

  protected:
    // Qt calls this on a click before it emits clicked, so a plain check box still reports
    // BN_CLICKED although its mark stays the same.
    void nextCheckState() override {
        if (automatic_) QCheckBox::nextCheckState();
    }

  private:
    bool automatic_;
};

// Win32 radio groups run from a WS_GROUP control to the next one, whatever
// their Qt parent; an automatic radio button checks itself and clears the
// others of its group.
class RadioButton : public QRadioButton {
  public:
    RadioButton(HWND control, bool automatic, QWidget* parent)
        : QRadioButton(parent), control_(control), automatic_(automatic) {
        // Qt's own exclusion works per parent, and here all controls share the dialog as parent,
        // so separate groups would clear each other. It would also refuse to uncheck the checked
        // button of a group.
        setAutoExclusive(false);
    }

  protected:
    // Runs before clicked is emitted, so the handler of BN_CLICKED already sees the whole group
    // updated. With A (WS_GROUP), B, C, D (WS_GROUP) and a click on C, self is 2, first goes back
    // to 0, A and B are cleared, and the loop stops at D.
    void nextCheckState() override {
        if (!automatic_) return;
        setChecked(true);
        HWND dialog = control_->parent;
        const auto& all = dialog->children;
        size_t self = 0;
        while (self < all.size() && all[self] != control_) ++self;
        size_t first = self;
        while (first > 0 && !(all[first]->style & WS_GROUP)) --first;
        for (size_t i = first; i < all.size(); ++i) {
            if (i > first && (all[i]->style & WS_GROUP)) break;
            // Other kinds of control may stand between the radio buttons of a group; they are
            // passed over without ending it.
            if (i != self && all[i]->kind == Kind::RadioButton && all[i]->widget)
                static_cast<QAbstractButton*>(all[i]->widget.data())->setChecked(false);
        }
    }

  private:
    HWND control_;
    bool automatic_;
};

// Statics show "&" as a mnemonic marker unless SS_NOPREFIX; a label without
// a buddy cannot underline, so the marker is dropped and "&&" shows "&".
QString StaticText(const char* text, DWORD style) {
    const QString raw = QString::fromUtf8(text ? text : "");
    if (style & SS_NOPREFIX) return raw;
    QString shown;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'&') {
            if (i + 1 < raw.size() && raw[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += raw[i];
    }
    return shown;
}

// The horizontal type is one value under SS_TYPEMASK, not a set of flags, so it is compared after
// masking; a type other than center or right is left-aligned.
Qt::Alignment StaticAlignment(DWORD style) {
    Qt::Alignment horizontal = Qt::AlignLeft;
    if ((style & SS_TYPEMASK) == SS_CENTER) horizontal = Qt::AlignHCenter;
    if ((style & SS_TYPEMASK) == SS_RIGHT) horizontal = Qt::AlignRight;
    return horizontal | ((style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop);
}

// Null for controls that are not buttons. That includes the group box, although its window class
// is "Button" too.
QAbstractButton* Button(HWND control) {
    return qobject_cast<QAbstractButton*>(control->widget);
}

}  // namespace

// Class names compare without regard to case, as in Win32. The one class "Button" covers four
// kinds, told apart by the type bits of the style. When the result is false, *kind is left
// unchanged.
bool ControlKind(const DialogItem& item, Kind* kind) {
    const char* cls = item.windowClass ? item.windowClass : "";
    if (strcasecmp(cls, "Button") == 0) {
        switch (item.style & BS_TYPEMASK) {
            case BS_PUSHBUTTON:
            case BS_DEFPUSHBUTTON:
                *kind = Kind::PushButton;
                return true;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
                *kind = Kind::CheckBox;
                return true;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                *kind = Kind::RadioButton;
                return true;
            case BS_GROUPBOX:
                *kind = Kind::GroupBox;
                return true;
            default:
                return false;
        }
    }
    if (strcasecmp(cls, "Edit") == 0) {
        *kind = Kind::Edit;
        return true;
    }
    if (strcasecmp(cls, "Static") == 0) {
        *kind = (item.style & SS_TYPEMASK) == SS_ICON ? Kind::Icon : Kind::Static;
        return true;
    }
    return false;
}

// Builds the widget for control->kind, which must be set beforehand, then applies what the kinds
// share: the click notification, the focus policy and the enabled state. Position, size and
// visibility are not set here.
QWidget* CreateControlWidget(HWND control, const DialogItem& item, QWidget* dialog) {
    const QString caption = QString::fromUtf8(item.text ? item.text : "");
    // Meaningful only for the button kinds; edit fields and statics use the same low bits for
    // other styles.
    const DWORD type = item.style & BS_TYPEMASK;
    QWidget* widget = nullptr;
    switch (control->kind) {
        case Kind::PushButton: {
            auto* button = new QPushButton(caption, dialog);
            button->setDefault(type == BS_DEFPUSHBUTTON);
            // Qt's auto-default is off, because DialogWidget looks up the default button by its
            // BS_DEFPUSHBUTTON style.
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case Kind::CheckBox: {
            auto* box = new CheckBox(type == BS_AUTOCHECKBOX, dialog);
            box->setText(caption);
            widget = box;
            break;
        }
        case Kind::RadioButton: {
            auto* radio = new RadioButton(control, type == BS_AUTORADIOBUTTON, dialog);
            radio->setText(caption);
            widget = radio;
            break;
        }
        case Kind::GroupBox: {
            auto* group = new QGroupBox(caption, dialog);
            // Like Win32's group box, a frame the clicks go through.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->setFocusPolicy(Qt::NoFocus);
            widget = group;
            break;
        }
        case Kind::Edit: {
            auto* edit = new QLineEdit(dialog);
            edit->setFrame((item.style & WS_BORDER) != 0);
            edit->setReadOnly((item.style & ES_READONLY) != 0);
            if (item.style & ES_READONLY) {
                // Win32 greys the background of a read-only field.
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, palette.color(QPalette::Window));
                edit->setPalette(palette);
            }
            Qt::Alignment align = Qt::AlignLeft;
            // The two low bits of an edit style hold the alignment, with left as 0.
            if ((item.style & 3) == ES_CENTER) align = Qt::AlignHCenter;
            if ((item.style & 3) == ES_RIGHT) align = Qt::AlignRight;
            edit->setAlignment(align | Qt::AlignVCenter);
            edit->setText(caption);
            widget = edit;
            break;
        }
        case Kind::Static: {
            auto* label = new QLabel(StaticText(item.text, item.style), dialog);
            // Otherwise QLabel would guess the format and could render a text that looks like HTML
            // as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(StaticAlignment(item.style));
            widget = label;
            break;
        }
        case Kind::Icon: {
            auto* label = new QLabel(dialog);
            // When the icon cannot be loaded the label stays empty, but the control still exists.
            if (HICON icon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCE(item.imageId))) {
                const int side = GetSystemMetrics(SM_CXICON);
                label->setPixmap(QPixmap::fromImage(icon->imageFor(side)));
            }
            widget = label;
            break;
        }
        // A dialog is no control and gets no widget here; returning now also keeps the null
        // pointer from the shared steps below.
        case Kind::Dialog:
            return nullptr;
    }

    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // clicked comes from the user or from click(), not from setChecked, so setting a check
        // mark by program sends no BN_CLICKED. The connection ends with the button, and control
        // has to live at least as long.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [control] { NotifyParent(control, BN_CLICKED); });
    }
    const bool focusable = control->kind != Kind::GroupBox && control->kind != Kind::Static &&
                           control->kind != Kind::Icon;
    // Without WS_TABSTOP the Tab key skips the control, but a mouse click can still give it the
    // focus.
    if (focusable)
        widget->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    widget->setEnabled((item.style & WS_DISABLED) == 0);
    return widget;
}

// Answers the control messages by acting on the Qt widget. A message that does not fit the
// control's kind, or that arrives when the widget is gone, returns 0.
LRESULT ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* widget = control->widget;
    if (widget == nullptr) return 0;
    switch (message) {
        case BM_GETCHECK:
            if (QAbstractButton* button = Button(control))
                return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            return 0;
        case BM_SETCHECK:
            if (QAbstractButton* button = Button(control)) {
                // Push buttons ignore the message. Setting one radio button does not clear the
                // rest of its group, so a caller such as DDX_Radio sends it to each of them.
                if (control->kind == Kind::CheckBox || control->kind == Kind::RadioButton)
                    button->setChecked(wParam == BST_CHECKED);
            }
            return 0;
        case BM_CLICK:
            // click() takes the same path as the user's click: nextCheckState first, then
            // BN_CLICKED. Qt ignores it on a disabled button.
            if (QAbstractButton* button = Button(control)) button->click();
            return 0;
        case EM_LIMITTEXT:
            // A limit of 0 stands for the largest one, 32767, which is also the default of
            // QLineEdit.
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->setMaxLength(wParam == 0 ? 32767 : static_cast<int>(wParam));
            return 0;
        case WM_SETTEXT: {
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(lParam));
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                edit->setText(text);
                edit->setCursorPosition(0);  // Win32 leaves the caret at the start
            } else if (auto* button = Button(control)) {
                button->setText(text);
            } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
                group->setTitle(text);
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                // The label shows the text without its markers, so the full text is kept in
                // control->text, where ControlText finds it.
                control->text = text.toStdString();
                label->setText(StaticText(control->text.c_str(), control->style));
            }
            return TRUE;
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(WindowText(control).size());
        case WM_GETTEXT: {
            // Must come before the subtraction below, which would wrap around for a size of 0.
            if (wParam == 0) return 0;
            const std::string text = WindowText(control);
            // wParam counts the terminating null as well. With a size of 5, "Cancel" is cut to
            // "Canc" plus the null, and the result is 4.
            const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
            char* buffer = reinterpret_cast<char*>(lParam);
            memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        default:
            return 0;
    }
}

// Reads the widget itself, so an edit field gives what the user has typed so far. Button texts and
// group titles keep their "&" markers.
std::string ControlText(HWND control) {
    QWidget* widget = control->widget;
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        text = edit->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        text = group->title();
    } else {
        return control->text;  // a static's text as given, mnemonic markers included
    }
    return text.toStdString();
}

}  // namespace afx::detail
