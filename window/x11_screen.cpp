// The screen's layout asked in two batches: first what needs nothing
// (the atoms, the extensions' opcodes, the pointer, the focus), then what
// needs those (the properties, the monitors, the focused window's place).
#include "window/x11_screen.h"

#include <algorithm>
#include <iterator>

namespace {

// The atoms' names, in X11Atoms' order.
constexpr const char* ATOM_NAMES[] = {
    "UTF8_STRING",   "_NET_WM_NAME",         "WM_PROTOCOLS",       "WM_DELETE_WINDOW",          "_NET_WM_PID",
    "_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_SUPPORTING_WM_CHECK",
};
constexpr std::size_t ATOM_COUNT = std::size(ATOM_NAMES);
// The survey fills X11Atoms as one flat array of Atom, so the struct must hold exactly one Atom
// field per name. This catches a name added without its field, but not two of them swapped: that
// would build and give the wrong atoms.
static_assert(ATOM_COUNT * sizeof(Atom) == sizeof(X11Atoms));

// The extensions asked for, by the name the server knows them by.
constexpr const char* RANDR = "RANDR";
constexpr const char* XINERAMA = "XINERAMA";
constexpr const char* XKEYBOARD = "XKEYBOARD";
constexpr const char* RENDER = "RENDER";
// RandR's requests used (monitors came with version 1.5), and Xinerama's.
constexpr std::uint8_t RANDR_QUERY_VERSION = 0, RANDR_GET_MONITORS = 42;
constexpr std::uint32_t RANDR_MAJOR = 1, RANDR_MINOR = 5;
constexpr std::uint8_t XINERAMA_IS_ACTIVE = 4, XINERAMA_QUERY_SCREENS = 5;
// The focus set to no window, or to whichever window holds the pointer.
constexpr std::uint32_t FOCUS_NONE = 0, FOCUS_POINTER_ROOT = 1;
// How many desktops' work areas are read at most.
constexpr std::uint32_t MOST_DESKTOPS = 64;
// Where a reply's own fields start, past its 32-byte head.
constexpr std::size_t BODY = 32;

// The first batch's requests.
struct FirstBatch {
    // Sequence numbers by the same index as ATOM_NAMES, which is also the order the answers are
    // stored in.
    unsigned atoms[ATOM_COUNT];
    unsigned randr, xinerama, xkeyboard, render, pointer, focus;
};

// The second batch's.
struct SecondBatch {
    // Zero marks a question that was not sent. await() passes over it and leaves its Reply empty,
    // so the readers treat it like a refused one.
    unsigned workarea = 0, desktop = 0, wm_check = 0;
    unsigned monitors = 0, xinerama_active = 0, xinerama_screens = 0;
    unsigned focus_place = 0, focus_size = 0;
};

// The current desktop's work area, out of every desktop's.
std::optional<PictureArea> workarea_of(const std::vector<std::uint32_t>& areas,
                                       const std::vector<std::uint32_t>& current)
{
    // The property holds four values per desktop: x, y, width, height. With eight values and
    // current desktop 1, the area is values 4 to 7.
    if (areas.size() < 4) return std::nullopt;
    std::size_t desktop = current.empty() ? 0 : current[0];
    // A desktop past the areas read, such as 70 when only MOST_DESKTOPS were asked for, falls back
    // to the first one's area, which keeps the index below inside the vector.
    if (desktop >= areas.size() / 4) desktop = 0;
    const std::uint32_t* area = &areas[desktop * 4];
    const PictureArea found{static_cast<std::int32_t>(area[0]), static_cast<std::int32_t>(area[1]),
                            static_cast<std::int32_t>(area[2]), static_cast<std::int32_t>(area[3])};
    if (found.width <= 0 || found.height <= 0) return std::nullopt;
    return found;
}

// RandR's active monitors, the primary one first.
std::vector<PictureArea> randr_monitors(const Reply& reply)
{
    std::vector<PictureArea> monitors;
    const std::uint32_t count = reply.present() ? reply.card32(12) : 0;
    std::size_t at = BODY;
    // Each entry has a fixed part of 24 bytes; a reply cut short or with too large a count ends
    // the loop before a partial entry is read.
    for (std::uint32_t i = 0; i < count && at + 24 <= reply.size(); ++i) {
        const PictureArea monitor{reply.int16(at + 8), reply.int16(at + 10), reply.card16(at + 12),
                                  reply.card16(at + 14)};
        const bool primary = reply.card8(at + 4) != 0;
        // The primary goes to the front because usable_area() takes the first monitor when neither
        // the focus nor the pointer picks one.
        if (monitor.width > 0 && monitor.height > 0)
            monitors.insert(primary ? monitors.begin() : monitors.end(), monitor);
        // The fixed part is followed by four bytes for each of the monitor's outputs, so one with
        // two outputs takes 24 + 8 = 32 bytes. The step is made for skipped monitors too, or the
        // next entry would be read from the wrong place.
        at += 24 + 4 * std::size_t{reply.card16(at + 6)};
    }
    return monitors;
}

// Xinerama's screens, where it is active.
std::vector<PictureArea> xinerama_screens(const Reply& active, const Reply& reply)
{
    std::vector<PictureArea> screens;
    if (!active.present() || active.card32(8) == 0 || !reply.present()) return screens;
    const std::uint32_t count = reply.card32(8);
    // Entries are 8 bytes each, so the second one needs a reply of at least 32 + 16 = 48 bytes.
    for (std::uint32_t i = 0; i < count && BODY + 8 * (i + 1) <= reply.size(); ++i) {
        const std::size_t at = BODY + 8 * i;
        const PictureArea screen{reply.int16(at), reply.int16(at + 2), reply.card16(at + 4), reply.card16(at + 6)};
        if (screen.width > 0 && screen.height > 0) screens.push_back(screen);
    }
    return screens;
}

// An extension's major opcode, 0 where the server lacks it.
std::uint8_t major_of(const Reply& reply)
{
    // Byte 8 says whether the extension is present and byte 9 is its opcode, which means something
    // only when it is.
    return reply.present() && reply.card8(8) != 0 ? reply.card8(9) : 0;
}

FirstBatch send_first(X11Requests& requests, std::uint32_t root)
{
    FirstBatch batch{};
    // Everything here is queued without waiting, so the atoms and the six questions after them
    // share one round trip.
    for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
        Request atom = intern_atom(ATOM_NAMES[i]);
        batch.atoms[i] = requests.send(atom);
    }
    Request randr = query_extension(RANDR), xinerama = query_extension(XINERAMA),
            xkeyboard = query_extension(XKEYBOARD), render = query_extension(RENDER), pointer = query_pointer(root),
            focus = get_input_focus();
    batch.randr = requests.send(randr);
    batch.xinerama = requests.send(xinerama);
    batch.xkeyboard = requests.send(xkeyboard);
    batch.render = requests.send(render);
    batch.pointer = requests.send(pointer);
    batch.focus = requests.send(focus);
    return batch;
}

// The second batch, sent once the first is answered; the answers of the
// first that it does not need are kept in `survey`.
struct FirstAnswers {
    std::uint8_t randr = 0, xinerama = 0;
    std::uint32_t focus = FOCUS_NONE;
};

SecondBatch send_second(X11Requests& requests, std::uint32_t root, const X11Atoms& atoms, const FirstAnswers& first)
{
    SecondBatch batch;
    // The length is counted in 32-bit values, four to a desktop.
    Request workarea = get_property(root, static_cast<std::uint32_t>(atoms.net_workarea), 4 * MOST_DESKTOPS);
    Request desktop = get_property(root, static_cast<std::uint32_t>(atoms.net_current_desktop), 1);
    Request wm_check = get_property(root, static_cast<std::uint32_t>(atoms.net_supporting_wm_check), 1);
    batch.workarea = requests.send(workarea);
    batch.desktop = requests.send(desktop);
    batch.wm_check = requests.send(wm_check);
    if (first.randr != 0) {
        Request version = extension_request(first.randr, RANDR_QUERY_VERSION);
        version.card32(RANDR_MAJOR).card32(RANDR_MINOR);
        // RandR expects a client to announce its version before its other requests, so this must
        // go ahead of the monitors question. The answer is not needed: a server too old for
        // monitors refuses that question, its reply comes back empty, and Xinerama's screens are
        // used.
        requests.discard(requests.send(version));
        Request monitors = extension_request(first.randr, RANDR_GET_MONITORS);
        monitors.card32(root).card8(1 /* active ones */).card8(0).card16(0);
        batch.monitors = requests.send(monitors);
    }
    if (first.xinerama != 0) {
        Request active = extension_request(first.xinerama, XINERAMA_IS_ACTIVE);
        Request screens = extension_request(first.xinerama, XINERAMA_QUERY_SCREENS);
        batch.xinerama_active = requests.send(active);
        batch.xinerama_screens = requests.send(screens);
    }
    // Only a real window below the root has a place worth asking for. In the other cases both
    // sequence numbers stay zero, the layout gets no focus point, and the pointer decides instead.
    if (first.focus != FOCUS_NONE && first.focus != FOCUS_POINTER_ROOT && first.focus != root) {
        Request place = translate_coordinates(first.focus, root), size = get_geometry(first.focus);
        batch.focus_place = requests.send(place);
        batch.focus_size = requests.send(size);
    }
    return batch;
}

// The replies to a batch's requests, in order; false where one is late.
template <std::size_t N>
bool await(X11Requests& requests, const unsigned (&sequences)[N], Reply (&replies)[N], Deadline deadline)
{
    // The deadline is a point in time shared by all the replies, so the waits do not add up over
    // the batch.
    for (std::size_t i = 0; i < N; ++i) {
        if (sequences[i] == 0) continue;
        std::optional<Reply> reply = requests.reply(sequences[i], deadline);
        if (!reply) return false;
        replies[i] = std::move(*reply);
    }
    return true;
}

}  // namespace

// Gives nothing only when a reply is late or the connection fails while one is awaited; a refused
// question just leaves its part of the survey at its default. `screen` stands in when no monitor
// is reported, so the list of monitors is never empty in a survey that is returned.
std::optional<ScreenSurvey> survey_screen(X11Requests& requests, std::uint32_t root, PictureArea screen,
                                          Deadline deadline)
{
    const FirstBatch first = send_first(requests, root);
    Reply atom_replies[ATOM_COUNT];
    if (!await(requests, first.atoms, atom_replies, deadline)) return std::nullopt;
    const unsigned others[] = {first.randr, first.xinerama, first.xkeyboard, first.render, first.pointer, first.focus};
    Reply other[std::size(others)];
    if (!await(requests, others, other, deadline)) return std::nullopt;

    ScreenSurvey survey;
    Atom* atoms = reinterpret_cast<Atom*>(&survey.atoms);
    // An atom whose request was refused reads as 0, since a Reply gives 0 for fields it does not
    // have.
    for (std::size_t i = 0; i < ATOM_COUNT; ++i) atoms[i] = atom_replies[i].card32(8);
    const FirstAnswers answers{major_of(other[0]), major_of(other[1]), other[5].card32(8)};
    survey.xkb_major = major_of(other[2]);
    survey.render_major = major_of(other[3]);
    const Reply& pointer = other[4];
    // Byte 1 tells whether the pointer is on this root's screen; if not, its coordinates say
    // nothing about these monitors and the point stays unset.
    if (pointer.present() && pointer.card8(1) != 0) survey.layout.pointer = ScreenPoint{pointer.int16(16), pointer.int16(18)};

    const SecondBatch second = send_second(requests, root, survey.atoms, answers);
    // The places in this list are the indices used on `got` below, so a new question belongs at
    // the end.
    const unsigned asked[] = {second.workarea,        second.desktop,          second.wm_check,   second.monitors,
                              second.xinerama_active, second.xinerama_screens, second.focus_place, second.focus_size};
    Reply got[std::size(asked)];
    if (!await(requests, asked, got, deadline)) return std::nullopt;
    ScreenLayout& layout = survey.layout;
    layout.workarea = workarea_of(property_cardinals(got[0]), property_cardinals(got[1]));
    const std::vector<std::uint32_t> wm_check = property_cardinals(got[2]);
    layout.window_manager = !wm_check.empty() && wm_check[0] != 0;
    layout.monitors = randr_monitors(got[3]);
    if (layout.monitors.empty()) layout.monitors = xinerama_screens(got[4], got[5]);
    if (layout.monitors.empty()) layout.monitors.push_back(screen);
    // The window's corner in root coordinates plus half its size: a corner at x 100 and a width of
    // 801 give 500. The focused window may have gone since the first batch, in which case the
    // replies are empty and no point is set.
    if (got[6].present() && got[6].card8(1) != 0 && got[7].present())
        layout.focus = ScreenPoint{got[6].int16(12) + got[7].card16(16) / 2, got[6].int16(14) + got[7].card16(18) / 2};
    return survey;
}

// Needs at least one monitor in `layout`, as survey_screen() provides.
PictureArea usable_area(const ScreenLayout& layout)
{
    // The right and bottom edges are exclusive, so with monitors side by side at 0 and 1920, x =
    // 1920 belongs to the second. Where monitors overlap, the first in the list wins.
    auto holding = [&](const std::optional<ScreenPoint>& point) -> const PictureArea* {
        if (!point) return nullptr;
        for (const PictureArea& m : layout.monitors)
            if (point->x >= m.x && point->x < m.x + m.width && point->y >= m.y && point->y < m.y + m.height) return &m;
        return nullptr;
    };
    const PictureArea* monitor = holding(layout.focus);
    if (monitor == nullptr) monitor = holding(layout.pointer);
    if (monitor == nullptr) monitor = &layout.monitors.front();
    if (!layout.workarea) return *monitor;
    // The work area may span several monitors, so it is cut to the chosen one. A monitor at 1920,0
    // of 1920x1080 and a work area at 0,0 of 3840x1050 give 1920,0 of 1920x1050.
    const PictureArea& work = *layout.workarea;
    const int left = std::max(monitor->x, work.x), top = std::max(monitor->y, work.y);
    const int right = std::min(monitor->x + monitor->width, work.x + work.width);
    const int bottom = std::min(monitor->y + monitor->height, work.y + work.height);
    // With no overlap there is nothing to cut to, and the whole monitor is better than an empty or
    // negative size.
    if (right <= left || bottom <= top) return *monitor;
    return {left, top, right - left, bottom - top};
}
