/*
 * Supplies the look of the export window as one Qt style sheet held in a constant string. A widget
 * takes a rule when its class and its object name both match, so renaming only one side leaves the
 * widget without its rule and raises no error. Several widgets may share a name, as the format,
 * depth, colour space and channel source boxes of an output card share slotCombo. Disabled,
 * hovered and selected looks come from pseudo-state rules, so the dialog's code changes a widget's
 * state and Qt picks the colours.
 */
#include "export/ui/ExportDialogStyle.h"

namespace tsln {

// Returns a pointer to a string literal, which lives as long as the program: the caller must not
// free it, and repeated calls build nothing. The text has an effect once it is set on a widget,
// and then covers that widget and its descendants. The QTabBar::tab rules carry no object name, so
// they reach each tab bar below that widget, including any added later.
const char* exportDialogStyleSheet()
{
    // The raw literal reaches Qt as it stands, so a C++ comment written inside it would become
    // sheet text. Among matching rules the more specific selector wins, and a tie goes to the
    // later one: configCombo ends with #252525 because its own rule follows the shared one, and a
    // filename label both refused and disabled turns #454545 because the :disabled rule comes
    // after the [refused="true"] one. Since refused is a dynamic property, changing it on a widget
    // already styled needs a repolish before the colour follows.
    return R"(
QDialog#exportDialog { background: #161616; }
QWidget#dialogBody { background: transparent; }
QLabel#sectionLabel { font-size: 9px; color: #6a6a6a; text-transform: uppercase; letter-spacing: 1px; font-weight: 600; }
QLabel#sectionLabelHint { color: #6a6a6a; font-size: 9px; }
QLineEdit#pathInput { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 5px 8px; border-radius: 2px; font-family: "Cascadia Mono", "Consolas", monospace; font-size: 11px; }
QComboBox#mainPresetCombo, QComboBox#configCombo { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 4px 8px; border-radius: 2px; font-size: 11px; }
QComboBox#configCombo { background: #252525; }
QComboBox#mainPresetCombo:disabled, QComboBox#configCombo:disabled { background: #1a1a1a; border: 1px solid #2a2a2a; color: #565656; }
QComboBox#configCombo:disabled::drop-down { border-left: 1px solid #2a2a2a; }
QPushButton#browseBtn { background: #2e2e2e; border: 1px solid #353535; color: #d0d0d0; padding: 2px 12px; border-radius: 2px; font-size: 10px; }
QPushButton#browseBtn:hover { background: #383838; }
QScrollArea#outputsContainer { background: #1e1e1e; border: 1px solid #353535; border-radius: 3px; }
QWidget#outputsHeader { background: #2e2e2e; border-bottom: 1px solid #0f0f0f; }
QLabel#outputsHeaderCell { color: #6a6a6a; font-size: 9px; text-transform: uppercase; letter-spacing: 0.5px; font-weight: 600; }
QFrame#outputRow { border-bottom: 1px solid #353535; }
QLabel#filenameLabel { font-family: "Cascadia Mono", "Consolas", monospace; color: #d0d0d0; font-size: 11px; }
QLabel#filenameExt { color: #ff9933; }
QLabel#filenameLabel[refused="true"], QLabel#filenameExt[refused="true"] { color: #e05555; }
QLabel#filenameLabel:disabled, QLabel#filenameExt:disabled, QLabel#metaLabel:disabled { color: #454545; }
QLabel#metaLabel { color: #6a6a6a; font-size: 10px; font-family: "Cascadia Mono", "Consolas", monospace; }
QLabel#outputFolder { color: #9a9a9a; font-size: 10px; font-family: "Cascadia Mono", "Consolas", monospace; }
QFrame#footer { background: #2e2e2e; border-top: 1px solid #0f0f0f; }
QLabel#summaryLabel { color: #6a6a6a; font-size: 11px; }
QLabel#presetWarning { color: #e0a040; font-size: 11px; }
QPushButton#footerBtn { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 6px 14px; border-radius: 2px; font-size: 11px; }
QPushButton#footerBtn:hover { background: #383838; }
QPushButton#footerBtnPrimary { background: #cc6e1a; border: 1px solid #ff9933; color: #ffffff; padding: 6px 18px; border-radius: 2px; font-size: 11px; font-weight: 600; }
QPushButton#footerBtnPrimary:hover { background: #ff9933; }
QPushButton#footerBtn:disabled, QPushButton#footerBtnPrimary:disabled { background: #1a1a1a; border: 1px solid #2a2a2a; color: #565656; }
QTabWidget#exportTabs::pane { border: none; background: transparent; top: -1px; }
QTabBar::tab { background: #1e1e1e; color: #9a9a9a; padding: 7px 18px; border: 1px solid #353535; border-bottom: none; font-size: 11px; }
QTabBar::tab:selected { background: #2e2e2e; color: #ff9933; font-weight: 600; }
QTabBar::tab:!selected:hover { color: #d0d0d0; }
QListWidget#presetList { background: #1e1e1e; border: 1px solid #353535; border-radius: 3px; color: #d0d0d0; font-size: 11px; outline: none; }
QListWidget#presetList::item { padding: 5px 8px; border-bottom: 1px solid #262626; }
QListWidget#presetList::item:selected { background: #4a3320; color: #ff9933; }
QFrame#outputEditCard { background: #1e1e1e; border: 1px solid #353535; border-radius: 3px; }
QLineEdit#stemEdit { background: #252525; border: 1px solid #353535; color: #d0d0d0; padding: 4px 6px; border-radius: 2px; font-family: "Cascadia Mono", "Consolas", monospace; font-size: 11px; }
QComboBox#slotCombo { background: #252525; border: 1px solid #353535; color: #d0d0d0; padding: 2px 6px; border-radius: 2px; font-size: 10px; }
QComboBox#slotCombo:disabled { color: #555; }
QSpinBox#miniSpin { background: #252525; border: 1px solid #353535; color: #d0d0d0; padding: 2px 4px; border-radius: 2px; font-size: 10px; }
QSpinBox#miniSpin:disabled { background: #1a1a1a; border: 1px solid #2a2a2a; color: #565656; }
QSpinBox#miniSpin::up-button:disabled, QSpinBox#miniSpin::down-button:disabled { background: #1a1a1a; }
QLabel#slotTagR { color: #ff9095; font-size: 10px; font-weight: 700; }
QLabel#slotTagG { color: #c8e0a8; font-size: 10px; font-weight: 700; }
QLabel#slotTagB { color: #8aa8d4; font-size: 10px; font-weight: 700; }
QLabel#slotTagA { color: #cccccc; font-size: 10px; font-weight: 700; }
QLabel#builtinBanner { color: #c89b5a; font-size: 10px; }
QPushButton#smallBtn { background: #2e2e2e; border: 1px solid #353535; color: #d0d0d0; padding: 4px 10px; border-radius: 2px; font-size: 10px; }
QPushButton#smallBtn:hover { background: #383838; }
QPushButton#smallBtn:disabled { color: #555; border: 1px solid #2a2a2a; }
QPushButton#removeOutputBtn { background: transparent; border: none; color: #8a5a5a; font-size: 15px; font-weight: 700; }
QPushButton#removeOutputBtn:hover { color: #d06a6a; }
)";
}

} // namespace tsln
