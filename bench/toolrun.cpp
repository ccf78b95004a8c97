/*
 * Prepares the folder and environment a child run starts from, and turns the tool's message boxes
 * and controls into plain records.
 */
#include "bench/toolrun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rn::bench {

namespace {

// Used in both the variable's name and comm.set, which have to name the same port.
constexpr int kComPort = 1;

std::string withoutBlanks(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ')
            out += c;
    return out;
}

} // namespace

void RecordingBoxes::show(const std::string &text, MsgIcon, const std::string &title)
{
    shown.push_back(title + ": " + text);
}

std::string makeAppFolder(const std::string &device, int baud)
{
    const std::string var = "RN6402K_COM" + std::to_string(kComPort);
    setenv(var.c_str(), device.c_str(), 1);
    std::string folder = (std::filesystem::temp_directory_path() / "rn6402k-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so folder then holds the real path.
    if (!mkdtemp(folder.data()))
        return {};
    std::ofstream set(folder + "/comm.set", std::ios::binary);
    // At 9600 baud the file reads 1,9600 and a CRLF.
    set << kComPort << ',' << baud << "\r\n";
    return folder;
}

Receive receiveOf(std::int64_t ns, const Controls &ui)
{
    return { ns, withoutBlanks(ui.txtState.text), ui.txtValue[0].text, ui.txtValue[1].text };
}

} // namespace rn::bench
