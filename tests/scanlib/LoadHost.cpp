// A host that loads Quilmet.Dll, calls CreatePDFFromTwain and releases it
// again, the given number of times in a row, as the harness does on each press
// (the platform's loader, the shared heap held for the process). It removes
// each PDF once it has checked the text, so that hundreds of loads leave the
// disk as it was, and prints its resident set after the first load, every
// fiftieth and the last:
//
//     load 1 rss_kb=5120
//     load 200 rss_kb=5164
//
// usage: scanlib_load_host LOADS
//
// A load that does not scan a page, or leaves the library loaded, ends the run
// with its text and exit code 1. SANE_CONFIG_DIR and HOME come from the
// environment.

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "LibraryHost.h"
#include "ResidentSet.h"
#include "Support.h"
#include "sharemem/ShareMem.h"

namespace {

constexpr int kReportEvery = 50;

// One load, call and release; false, after saying why, when it did not scan.
bool LoadOnce(int load)
{
    const std::string text = scantest::Press();
    const std::optional<scantest::fs::path> pdf = scantest::SavedPath(text);
    if (!pdf) {
        std::fprintf(stderr, "load %d: %s\n", load, text.c_str());
        return false;
    }
    scantest::fs::remove(*pdf);
    if (scantest::LibraryLoaded()) {
        std::fprintf(stderr, "load %d left the library loaded\n", load);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOADS\n", argv[0]);
        return 2;
    }
    try {
        const int loads = std::stoi(argv[1]);
        const sharemem::Unit hostHeap;
        for (int load = 1; load <= loads; ++load) {
            if (!LoadOnce(load))
                return 1;
            if (load == 1 || load == loads || load % kReportEvery == 0)
                std::printf("load %d rss_kb=%ld\n", load, scantest::ResidentKb());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
