// Verification of a 100 MB package against `minisign -V` on the same file, in the same run: both
// algorithms ("Ed" over the bytes, "ED" over their BLAKE2b-512 digest). Keys and signatures are
// made by the minisign program at the start. Prints the median of each and the ratios
// minisign / ours (at least 1.0: we are at least as fast): ours over bytes in memory, ours with
// the file read first, and ours over the stored file as the updater verifies a parked package
// (streamed for "ED", mapped for "Ed").
//
//     build/ci/bench/update_verify_bench [--mib 100] [--runs 5]
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "update/logic/minisign.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One read into a buffer of the file's size, as a program that verifies a file would do.
std::string read_file(const fs::path& p) {
  std::string out(fs::file_size(p), '\0');
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr || std::fread(out.data(), 1, out.size(), f) != out.size()) std::exit(3);
  std::fclose(f);
  return out;
}

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 100;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") mib = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
  }
  if (sodium_init() < 0) return 1;
  char pattern[] = "/tmp/dulvo-verify-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path package = dir / "package";
  {
    std::vector<unsigned char> data(mib << 20);
    randombytes_buf(data.data(), data.size());
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string d = dir.string();
  run("minisign -G -f -W -p " + d + "/k.pub -s " + d + "/k.key >/dev/null 2>&1");
  const std::string pub = b64(read_file(dir / "k.pub"));
  const std::string bytes = read_file(package);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());

  std::printf("package: %zu MiB, %d runs each, medians in ms\n", mib, runs);
  // ratio: minisign -V against ours over the bytes in memory, as the program verifies a parked
  // package; ratio+read: against ours with the file read into memory first.
  std::printf("%-10s %10s %12s %12s %12s %8s %11s %12s\n", "algorithm", "ours", "ours+read", "ours(file)",
              "minisign -V", "ratio", "ratio+read", "ratio(file)");
  for (const bool legacy : {true, false}) {
    const std::string sig_file = d + (legacy ? "/legacy.minisig" : "/prehashed.minisig");
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + d + "/k.key -m " + package.string() +
        " -x " + sig_file + " -t 'timestamp:1\tversion:0.2.0' >/dev/null 2>&1");
    const std::string sig = b64(read_file(sig_file));
    std::vector<double> ours, ours_read, ours_file, theirs;
    dulvo::update::AvailableUpdate update;
    update.version = "0.2.0";
    update.signature = sig;
    auto settings = std::make_shared<dulvo::update::UpdaterSettings>();
    settings->pubkey = pub;
    update.settings = settings;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      if (!dulvo::update::verify_package(pub, sig, "0.2.0", {p, bytes.size()}).ok()) return 2;
      auto t1 = Clock::now();
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

      // Ours with the file read first, as minisign has to.
      t0 = Clock::now();
      const std::string again = read_file(package);
      if (!dulvo::update::verify_package(pub, sig, "0.2.0",
                                         {reinterpret_cast<const std::uint8_t*>(again.data()), again.size()})
               .ok()) {
        return 2;
      }
      t1 = Clock::now();
      ours_read.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

      t0 = Clock::now();
      const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || !dulvo::update::verify_update_fd(update, fd).ok()) return 2;
      ::close(fd);
      t1 = Clock::now();
      ours_file.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

      t0 = Clock::now();
      run("minisign -V -q -p " + d + "/k.pub -m " + package.string() + " -x " + sig_file);
      t1 = Clock::now();
      theirs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%-10s %10.1f %12.1f %12.1f %12.1f %8.2f %11.2f %12.2f\n", legacy ? "Ed" : "ED", median(ours),
                median(ours_read), median(ours_file), median(theirs), median(theirs) / median(ours),
                median(theirs) / median(ours_read), median(theirs) / median(ours_file));
  }
  fs::remove_all(dir);
  return 0;
}
