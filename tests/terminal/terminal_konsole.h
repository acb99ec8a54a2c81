// konsole for the end-to-end tests on a private X server: a home of its
// own with a profile of its own (font, no scroll bar, no margin, the
// tests' colours), without its menu bar, tab bar and tool bars, so that
// its window holds the terminal area alone; it needs no D-Bus session.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/run_gif.h"

namespace konsole_test {

// The window's settings: the profile below, no menu bar or tab bar, a
// size of the profile's own.
inline const char* const KONSOLERC = R"([Desktop Entry]
DefaultProfile=Picture.profile

[KonsoleWindow]
ShowMenuBarByDefault=false
RememberWindowSize=false

[TabBar]
TabBarVisibility=AlwaysHideTabBar
)";

// 90x36 cells of a font every test machine has, no scroll bar or margin,
// no scroll-back, a steady cursor.
inline const char* const PROFILE = R"([General]
Name=Picture
Parent=FALLBACK/
TerminalColumns=90
TerminalRows=36
TerminalMargin=0
TerminalCenter=false
ShowTerminalSizeHint=false

[Appearance]
ColorScheme=Picture
Font=DejaVu Sans Mono,10,-1,5,50,0,0,0,0,0
BlinkingCursorEnabled=false

[Scrolling]
ScrollBarPosition=2
HistoryMode=0
)";

// The tests' background, white text and a red the marker line is seen by.
inline const char* const COLOUR_SCHEME = R"([General]
Description=Picture
Opacity=1
Blur=false

[Background]
Color=255,0,255

[BackgroundIntense]
Color=255,0,255

[Foreground]
Color=255,255,255

[ForegroundIntense]
Color=255,255,255

[Color1]
Color=255,0,0
)";

// The window's and the session's menus and tool bars: menus only, so no
// tool bar is made. konsole takes these over its built-in ones for their
// higher version.
inline std::string gui_without_tool_bars(const std::string& name)
{
    return "<!DOCTYPE gui SYSTEM \"kpartgui.dtd\">\n<gui name=\"" + name + "\" version=\"9999\">\n<MenuBar/>\n</gui>\n";
}

// konsole's private home: its settings, its data and its runtime folder,
// removed at the end.
class KonsoleHome {
public:
    KonsoleHome() : folder_(std::filesystem::path(write_temp_file(".home", {})).parent_path())
    {
        const std::filesystem::path data = folder_ / "data";
        std::filesystem::create_directories(folder_ / "config");
        std::filesystem::create_directories(data / "konsole");
        std::filesystem::create_directories(data / "kxmlgui5" / "konsole");
        std::filesystem::create_directories(folder_ / "runtime");
        chmod((folder_ / "runtime").c_str(), 0700);
        std::ofstream(folder_ / "config" / "konsolerc") << KONSOLERC;
        std::ofstream(data / "konsole" / "Picture.profile") << PROFILE;
        std::ofstream(data / "konsole" / "Picture.colorscheme") << COLOUR_SCHEME;
        std::ofstream(data / "kxmlgui5" / "konsole" / "konsoleui.rc") << gui_without_tool_bars("konsole");
        std::ofstream(data / "kxmlgui5" / "konsole" / "sessionui.rc") << gui_without_tool_bars("session");
    }
    ~KonsoleHome() { std::filesystem::remove_all(folder_); }
    KonsoleHome(const KonsoleHome&) = delete;
    KonsoleHome& operator=(const KonsoleHome&) = delete;

    std::vector<std::string> environment() const
    {
        return {"HOME=" + folder_.string(), "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                "XDG_DATA_HOME=" + (folder_ / "data").string(), "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    }

private:
    std::filesystem::path folder_;
};

// One konsole process of its own (no other instance is looked for), its
// menu bar and tab bar hidden also on the command line.
inline std::vector<std::string> konsole_command(const std::string& script)
{
    return {on_path("konsole"), "--separate", "--hide-menubar", "--hide-tabbar", "--profile", "Picture",
            "-e", "/bin/sh", "-c", script};
}

}  // namespace konsole_test
