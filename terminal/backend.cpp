// The display in the terminal: the display operations over a terminal
// session and the picture drawing.
#include "terminal/backend.h"

#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "screen/screen.h"
#include "terminal/passthrough.h"
#include "terminal/symbols.h"
#include "terminal/terminal.h"
#include "terminal/tmux_option.h"

extern char** environ;

namespace {

constexpr int DAC_ENTRIES = 256;
constexpr int RGB_BYTES = 3;
// How long the terminal has to answer the questions, all of them together.
// The device attributes, asked last, end the wait the moment they come,
// so a terminal that answers at once is not kept waiting, and one across
// a slow link (up to about a second's round trip) is still heard.
constexpr int ANSWER_MILLISECONDS = 1500;
// How long tmux has to say whether it passes strings on (it takes a few).
constexpr int TMUX_OPTION_MILLISECONDS = 300;

class TerminalDisplay final : public DisplayOperations {
public:
    explicit TerminalDisplay(int handle)
        : session_(handle),
          console_(environment_value(environ, "TERM") == "linux" || is_virtual_console(handle))
    {
    }

    int get_video_mode() override { return mode_; }

    void set_video_mode(int mode) override
    {
        if (mode == VIDEO_MODE_13H)
            start();
        else
            session_.leave();
        mode_ = mode;
    }

    void write_dac_entry(int index, int red, int green, int blue) override
    {
        if (index < 0 || index >= DAC_ENTRIES) return;
        const Rgb colour = dac_colour(red, green, blue);
        std::uint8_t* entry = &picture_.colours[static_cast<std::size_t>(index * RGB_BYTES)];
        entry[0] = colour.red;
        entry[1] = colour.green;
        entry[2] = colour.blue;
    }

    void copy_to_video_memory(const FrameBuffer& frame) override
    {
        picture_.pixels = frame.pixels;
        draw();
    }

    void wait_for_key() override
    {
        session_.wait_for_key([this] { draw(); });
    }

private:
    // The terminal taken, and asked what it can draw, unless it is the
    // Linux console, which draws no pixels (and would print the kitty
    // query as text), or a multiplexer stands between (it passes questions
    // on only when asked to): there the terminal's name decides, but for
    // tmux, which passes questions
    // on where its option allow-passthrough is on: tmux is asked its own
    // question as the display is entered, and the terminal behind it is
    // asked with the first drawing, once tmux has answered.
    void start()
    {
        if (!session_.enter(console_)) return;
        if (console_) {
            capabilities_ = console_capabilities();
            return;
        }
        if (inside_tmux(environ)) {
            session_.send_questions(TMUX_QUESTIONS, true);
            first_in_tmux_ = true;
            capabilities_ = symbol_capabilities(environ);
            return;
        }
        const TerminalSize kernel = session_.size();
        if (!inside_multiplexer(environ)) {
            const std::string questions = terminal_questions(kernel.pixel_width == 0);
            report_ = with_cell_size(session_.ask(questions, ANSWER_MILLISECONDS), kernel);
        }
        capabilities_ = choose_capabilities(environ, report_);
    }

    // One drawing at the terminal's present size, in one write; from
    // inside tmux, through it where it can be.
    void draw()
    {
        if (first_in_tmux_) return draw_first_in_tmux();
        const TerminalSize size = known_size(session_.size(), report_);
        if (through_tmux_ && draw_through_tmux(session_, picture_, size, capabilities_.percents)) return;
        write_drawing(draw_picture(picture_, size, drawing_capabilities(), environ));
    }

    // The first drawing inside tmux. The tmux client is started to tell
    // whether tmux passes strings on at all; once tmux has answered its own
    // question (it has redrawn the pane), the terminal behind it is asked,
    // through tmux, what it can draw and where the pane is, and the symbols
    // are drawn meanwhile. Where tmux passes the questions on, the
    // terminal's answers come long before the client's, and the picture
    // goes through in sixels where they list them (asked again, the way
    // tmux cannot drop, where they never came). Where it does not (its
    // default), the questions were dropped, never shown, and the client's
    // answer ends the wait: the symbols are shown. The client is reaped
    // once the picture is out.
    void draw_first_in_tmux()
    {
        first_in_tmux_ = false;
        TmuxPassthroughQuestion tmux(TMUX_OPTION_MILLISECONDS);
        const TerminalReport pane = session_.wait_for_answers(ANSWER_MILLISECONDS);
        session_.send_questions(outer_terminal_questions(), true);
        SymbolDrawing symbols(picture_, session_.size(), capabilities_, environ);
        report_ = session_.wait_for_answers(ANSWER_MILLISECONDS, tmux.answer_handle());
        if (!session_.answered()) {
            if (tmux.allows_passthrough()) {
                report_ = session_.wait_for_answers(ANSWER_MILLISECONDS);
                if (!session_.answered()) report_ = ask_through_tmux(session_, ANSWER_MILLISECONDS);
            } else {
                session_.forget_questions();
            }
        }
        report_ = with_cell_size(report_, session_.size());
        // konsole keeps a sixel image on its screen until the whole screen
        // is erased: tmux, writing the pane over it after the key, leaves it
        // there, so behind tmux konsole is given the symbols instead.
        through_tmux_ = report_.answered && report_.sixels && report_.family != TerminalFamily::KONSOLE;
        if (through_tmux_) {
            capabilities_.percents = choose_capabilities(environ, report_).percents;
            if (draw_through_tmux(session_, picture_, known_size(session_.size(), report_), capabilities_.percents,
                                  pane_origin(pane, report_)))
                return;
        }
        write_drawing(symbols.drawing());
    }

    // What the drawing is made with where it is not passed through tmux.
    TerminalCapabilities drawing_capabilities() const
    {
        TerminalCapabilities capabilities = capabilities_;
        if (through_tmux_) capabilities.pixel_mode = PixelMode::SYMBOLS;
        return capabilities;
    }

    void write_drawing(const std::optional<std::string>& drawing)
    {
        if (!drawing) end_without_symbols();
        session_.write_all(*drawing);
    }

    // The terminal given back before the message, so that the message
    // stays on the screen the run was started from.
    [[noreturn]] void end_without_symbols()
    {
        session_.leave();
        print_message("The picture cannot be drawn in this terminal: libchafa cannot be loaded.\n");
        end_process(1);
    }

    TerminalSession session_;
    const bool console_;                  // the Linux console, by its name or its ioctls
    int mode_ = VIDEO_MODE_TEXT;
    TerminalReport report_;               // what the terminal said about itself
    TerminalCapabilities capabilities_;   // what it is drawn with
    bool through_tmux_ = false;           // drawn in sixels passed through tmux
    bool first_in_tmux_ = false;          // inside tmux, and not drawn yet
    IndexedPicture picture_;              // the frame and the DAC's colours, widened
};

}  // namespace

std::unique_ptr<DisplayOperations> open_terminal_display()
{
    const int handle = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return nullptr;
    if (!isatty(handle)) {
        close(handle);
        return nullptr;
    }
    return std::make_unique<TerminalDisplay>(handle);
}
