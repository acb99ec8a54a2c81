// The test machine: QEMU with its serial port on two pipes and QMP on a
// socket in a folder of its own.
#include "tests/vm/vm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

// The serial line's marks after each command's output, around its status.
constexpr const char* STATUS_MARK = "\n<<status ";
constexpr const char* STATUS_END = ">>";

// A pipe or socket may take only part of the text in one write, so this goes on from `done` until
// all of it is out. A write interrupted by a signal is tried again.
void write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the machine's input is closed");
        done += static_cast<std::size_t>(n);
    }
}

// Appends what `fd` has to `into` within `deadline`; false at the deadline
// or the end of the stream.
bool read_some(int fd, std::string& into, Clock::time_point deadline)
{
    // The time left is cut to whole milliseconds, so less than one left already counts as the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wanted{fd, POLLIN, 0};
    if (poll(&wanted, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string without_returns(std::string text)
{
    // The serial terminal ends lines with "\r\n" while STATUS_MARK starts at the "\n", so the
    // output before a mark can end in a stray '\r'.
    std::erase(text, '\r');
    return text;
}

}  // namespace

Machine::Machine(const std::string& image_dir, const std::string& device, const std::vector<std::string>& qemu,
                 std::chrono::seconds boot_limit)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tgview-vm-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    const std::string socket_path = folder_ + "/qmp";
    std::vector<std::string> args{"qemu-system-x86_64", "-accel", "tcg", "-m", "1024", "-nodefaults",
                                  "-no-user-config", "-display", "none", "-device", device, "-kernel",
                                  image_dir + "/vmlinuz", "-initrd", image_dir + "/initramfs.cpio", "-append",
                                  "console=ttyS0 quiet loglevel=1 consoleblank=0 panic=-1",
                                  "-serial", "stdio", "-qmp", "unix:" + socket_path + ",server=on,wait=off",
                                  "-no-reboot"};
    args.insert(args.end(), qemu.begin(), qemu.end());
    int to_guest[2], from_guest[2];
    // Close-on-exec keeps the test's own pipe ends out of QEMU. The copies that dup2 makes in the
    // child do not carry the flag, so standard input and output stay open there.
    if (pipe2(to_guest, O_CLOEXEC) != 0 || pipe2(from_guest, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // QEMU ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent ended before prctl took effect, its death signal would never come; a
        // changed parent pid shows that case.
        if (getppid() != parent) _exit(127);
        dup2(to_guest[0], STDIN_FILENO);
        dup2(from_guest[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit and not exit: the child must not run the test process's exit handlers or flush its
        // copies of the stdio buffers.
        _exit(127);
    }
    close(to_guest[0]);
    // With the test's copy of the write end closed, reading the serial output reaches the end of
    // the stream once QEMU is gone, instead of waiting for the deadline.
    close(from_guest[1]);
    serial_in_ = to_guest[1];
    serial_out_ = from_guest[0];
    if (pid_ < 0) throw std::runtime_error("QEMU cannot be started");

    // One deadline covers both the wait for the monitor's socket and the wait for the guest's
    // ready mark.
    const auto deadline = Clock::now() + boot_limit;
    for (;;) {
        // QEMU makes the socket some time after it starts, so early connects fail; each try takes
        // a new socket.
        monitor_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (connect(monitor_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        close(monitor_fd_);
        monitor_fd_ = -1;
        if (Clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
            // The destructor does not run for an object whose constructor throws, so the process,
            // descriptors and folder are given up here.
            stop();
            throw std::runtime_error("QEMU's monitor did not open (is qemu-system-x86 installed?)");
        }
        std::this_thread::sleep_for(50ms);
    }
    // QMP takes no other command until this one has ended its capabilities negotiation.
    monitor("{\"execute\":\"qmp_capabilities\"}");
    read_serial_until("@@ready@@", deadline);
    // Everything logged up to now, the ready mark included, counts as read, so the first run()
    // does not return boot text.
    taken_ = log_.size();
}

Machine::~Machine() { stop(); }

// Each part is reset once it is released, so a second call does nothing. The kill comes before the
// wait, which would otherwise block on a running QEMU, and the folder goes last, when QEMU no
// longer uses it.
void Machine::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    for (int* fd : {&serial_in_, &serial_out_, &monitor_fd_})
        if (*fd >= 0) close(*fd), *fd = -1;
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
}

// log_ keeps all serial output and taken_ marks where the unread part starts. This returns the
// text before the marker but leaves taken_ alone; the caller moves it past the marker. Each round
// searches the whole unread part again, so a marker split over two reads is still found.
std::string Machine::read_serial_until(const std::string& marker, Clock::time_point deadline)
{
    for (;;) {
        const std::size_t found = log_.find(marker, taken_);
        if (found != std::string::npos) return log_.substr(taken_, found - taken_);
        if (!read_some(serial_out_, log_, deadline))
            throw std::runtime_error("the machine did not answer in time; its serial port said:\n" +
                                     without_returns(log_.substr(log_.size() > 4000 ? log_.size() - 4000 : 0)));
    }
}

// Relies on the guest's shell printing its status between the two marks after each line. From an
// unread "hi\r\n<<status 0>>" the first read gives "hi\r", cleaned to "hi", and the second gives
// "0". Both reads share one deadline, and taken_ ends after ">>", ready for the next call.
Result Machine::run(const std::string& line, std::chrono::milliseconds limit)
{
    write_all(serial_in_, line + "\n");
    const auto deadline = Clock::now() + limit;
    std::string text = without_returns(read_serial_until(STATUS_MARK, deadline));
    const std::size_t mark = log_.find(STATUS_MARK, taken_);
    taken_ = mark + std::strlen(STATUS_MARK);
    const std::string status = read_serial_until(STATUS_END, deadline);
    taken_ = log_.find(STATUS_END, taken_) + std::strlen(STATUS_END);
    return {std::atoi(status.c_str()), text};
}

// Answers are matched by order, not by an id, so one command must be answered before the next is
// sent. Lines with neither "return" nor "error", such as events and QEMU's greeting, are dropped.
// An unfinished line stays in monitor_buffer_ until the rest of it arrives.
std::string Machine::monitor(const std::string& command)
{
    write_all(monitor_fd_, command + "\n");
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        // One JSON object a line; events come between the answers.
        std::size_t end;
        while ((end = monitor_buffer_.find('\n')) != std::string::npos) {
            std::string answer = monitor_buffer_.substr(0, end);
            monitor_buffer_.erase(0, end + 1);
            if (answer.find("\"return\"") != std::string::npos) return answer;
            if (answer.find("\"error\"") != std::string::npos)
                throw std::runtime_error("QEMU refused " + command + ": " + answer);
        }
        if (!read_some(monitor_fd_, monitor_buffer_, deadline))
            throw std::runtime_error("QEMU's monitor did not answer " + command);
    }
}

Screen Machine::screen()
{
    // The names alternate between screen0 and screen1, so however many captures are taken, the
    // folder holds two files at most.
    const std::string path = folder_ + "/screen" + std::to_string(captures_++ % 2) + ".ppm";
    monitor("{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"" + path + "\"}}");
    return read_ppm(path);
}

// All the keys go in one send-key and are held down together: {"ctrl", "alt", "f2"} is one chord.
// Keys to be typed one after another need a call each. The names are QEMU's key codes, such as
// "ret".
void Machine::press(const std::vector<std::string>& keys)
{
    std::string list;
    for (const auto& key : keys)
        list += (list.empty() ? "" : ",") + std::string("{\"type\":\"qcode\",\"data\":\"") + key + "\"}";
    monitor("{\"execute\":\"send-key\",\"arguments\":{\"keys\":[" + list + "]}}");
}

}  // namespace vm
