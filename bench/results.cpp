/*
 * Reads clocks and memory figures from the system and carries a polling run between processes as a
 * text file. Each line of that file starts with a word for its kind, and writePollRun() and
 * readPollRun() must agree on the words and the order of fields. A closing "end" line tells a
 * whole record from one cut short. The process figures come from /proc and are -1 when they cannot
 * be read.
 */
#include "bench/results.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rn::bench {

namespace {

// Fields are split at blanks, so an empty one would vanish and the next would take its place.
std::string field(const std::string &s)
{
    return s.empty() ? "-" : s;
}
// A text that was "-" to begin with also comes back empty.
std::string unfield(const std::string &s)
{
    return s == "-" ? std::string() : s;
}

// A line break inside a message would start a line of its own in the record.
std::string oneLine(std::string s)
{
    for (char &c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// Skips the blank after the kind and keeps those inside the text; nothing left gives an empty
// string.
std::string rest(std::istringstream &in)
{
    std::string s;
    std::getline(in >> std::ws, s);
    return s;
}

} // namespace

// Unaffected by changes to the wall clock, and common to all processes of the machine, so their
// stamps can be compared.
std::int64_t monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::vector<SimReply> readReplyLog(const std::string &path)
{
    std::vector<SimReply> replies;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SimReply r;
        // A line lacking one of the three fields, such as a last one cut off, is skipped.
        if (fields >> r.seq >> r.lastByteNs >> r.hex)
            replies.push_back(std::move(r));
    }
    return replies;
}

namespace {

// 0 stands for the calling process.
std::string procDir(int pid)
{
    return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

long statusKb(int pid, const std::string &field)
{
    std::ifstream in(procDir(pid) + "/status");
    std::string line;
    // The field is passed with its colon. stol skips the blanks after it and stops at the unit:
    // "VmRSS:   5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

} // namespace

long peakRssKb(int pid)
{
    // The kernel keeps this high-water mark, so one reading late in the run is enough.
    return statusKb(pid, "VmHWM:");
}

long rssKb(int pid)
{
    return statusKb(pid, "VmRSS:");
}

std::int64_t cpuNs(int pid)
{
    std::error_code ec;
    std::int64_t total = 0;
    bool any = false;
    // Adds up the run time of each thread alive now; threads that have ended are not in it. With
    // ec, a process that is gone gives an empty loop instead of an exception.
    for (const auto &task : std::filesystem::directory_iterator(procDir(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        std::int64_t ns = 0;
        // A thread can end between the listing and this read, and is then passed over.
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    return any ? total : -1;
}

bool writePollRun(const std::string &path, const PollRun &run)
{
    std::ofstream out(path, std::ios::trunc);
    if (!run.error.empty())
        out << "error " << oneLine(run.error) << '\n';
    out << "footer " << oneLine(run.footer) << '\n';
    out << "cpu " << run.cpuUs << '\n';
    out << "xcpu " << run.xServerCpuUs << '\n';
    out << "polls " << run.polls << '\n';
    out << "hwm " << run.peakRssKb << '\n';
    // Left out when there was no paint, so the reader keeps its default.
    if (run.firstPaintNs > 0)
        out << "shown " << run.firstPaintNs << '\n';
    if (!run.platform.empty())
        out << "platform " << oneLine(run.platform) << '\n';
    for (const std::string &box : run.boxes)
        out << "box " << oneLine(box) << '\n';
    for (const Tick &t : run.ticks)
        out << "tick " << t.ns << ' ' << (t.polled ? 1 : 0) << '\n';
    for (const Receive &r : run.receives)
        out << "rx " << r.ns << ' ' << field(r.dump) << ' ' << field(r.value0) << ' '
            << field(r.value1) << '\n';
    for (const Paint &p : run.paints)
        out << "paint " << p.ns << ' ' << p.box << ' ' << field(p.text) << '\n';
    // Must stay the last line, as its presence vouches for all before it.
    out << "end\n";
    // Flushing first brings out write errors that buffering would hide.
    return bool(out.flush());
}

PollRun readPollRun(const std::string &path)
{
    PollRun run;
    std::ifstream in(path);
    std::string line;
    bool complete = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        // Lines of an unknown kind are ignored, and kinds may come in any order.
        fields >> kind;
        if (kind == "error") {
            run.error = rest(fields);
        } else if (kind == "footer") {
            run.footer = rest(fields);
        } else if (kind == "cpu") {
            fields >> run.cpuUs;
        } else if (kind == "xcpu") {
            fields >> run.xServerCpuUs;
        } else if (kind == "polls") {
            fields >> run.polls;
        } else if (kind == "shown") {
            fields >> run.firstPaintNs;
        } else if (kind == "platform") {
            run.platform = rest(fields);
        } else if (kind == "hwm") {
            fields >> run.peakRssKb;
        } else if (kind == "box") {
            run.boxes.push_back(rest(fields));
        } else if (kind == "tick") {
            Tick t;
            int polled = 0;
            fields >> t.ns >> polled;
            t.polled = polled != 0;
            run.ticks.push_back(t);
        } else if (kind == "rx") {
            Receive r;
            // Undone in the order written: stamp, dump, then the two values, with "-" turned back
            // into empty below.
            fields >> r.ns >> r.dump >> r.value0 >> r.value1;
            r.dump = unfield(r.dump);
            r.value0 = unfield(r.value0);
            r.value1 = unfield(r.value1);
            run.receives.push_back(std::move(r));
        } else if (kind == "paint") {
            Paint p;
            fields >> p.ns >> p.box >> p.text;
            p.text = unfield(p.text);
            run.paints.push_back(std::move(p));
        } else if (kind == "end") {
            complete = true;
        }
    }
    // An error from the run itself is kept, as it says more. A file that cannot be opened ends up
    // here too.
    if (!complete && run.error.empty())
        run.error = "the polling run left no complete record in " + path;
    return run;
}

} // namespace rn::bench
