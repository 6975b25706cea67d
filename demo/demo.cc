// The demo installation (demo/demo.h): its folders, the order its parts are
// written in, and the command.
#include "demo/demo.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "demo/content.h"
#include "demo/writer.h"
#include "engine/fileio.h"
#include "platform/digest.h"

namespace ym {

std::string md5_hex(const std::string& text) { return platform::md5_hex(text); }

DemoSize DemoSize::large() {
  DemoSize s;
  s.partners = 2000;
  s.invoices = 200000;
  s.cash = 100000;
  s.bank = 100000;
  // Spread over 400000 documents this is two lines each and a third for the first 200000, which
  // are the invoices, as they are written first.
  s.journal_lines = 1000000;
  s.copies = 50000;
  s.copy_items = 200000;
  return s;
}

namespace {

using namespace demo;

// The tables that stay empty: created with their structure and tags.
void write_empty(const std::string& data, const std::string& settings, DemoResult* res) {
  // The names already in res->tables decide what is skipped here, so this must run after the other
  // writers; run earlier, it would create their tables empty.
  std::vector<std::string> done;
  for (const auto& [name, n] : res->tables) done.push_back(name);
  for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
    if (e.loc == soubory::Location::PracFixed) continue;
    if (std::find(done.begin(), done.end(), e.request) != done.end()) continue;
    // An entry outside the data folder goes to the settings folder; PracFixed entries have been
    // left out above.
    bool in_settings = e.loc != soubory::Location::DataFolder;
    TableWriter w(in_settings ? settings : data, e.request);
    w.finish(res);
  }
}

}  // namespace

DemoResult write_demo(const std::string& dir, const DemoSize& size) {
  namespace fs = std::filesystem;
  DemoResult res;
  // Made absolute and normal, with trailing slashes cut, so that "x/demo/" and "x/demo" give the
  // same folders in the result.
  std::string root = fs::absolute(dir).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  res.old_root = root + "/qb_soft/jx2014v9";
  res.old_data = res.old_root + "/data";
  res.old_settings = res.old_root + "/data_nast";
  res.new_root = root + "/qb_soft/jx2015";
  xb::io::make_dirs(res.old_data);
  xb::io::make_dirs(res.old_settings);
  xb::io::make_dirs(res.new_root);

  DemoSize s = size;
  // The documents pick their partner modulo the number of partners, so there must be at least one.
  if (s.partners == 0) s.partners = 1;
  std::vector<Partner> partners = make_partners(s.partners);
  // The session is released on both ways out, after the last table or before the error goes on to
  // the caller.
  try {
    write_settings(res.old_settings, &res);
    write_company(res.old_data, &res);
    write_code_lists(res.old_data, partners, &res);
    write_documents(res.old_data, s, partners, &res);
    write_empty(res.old_data, res.old_settings, &res);
  } catch (...) {
    xb::release_session(kDemoSession);
    throw;
  }
  xb::release_session(kDemoSession);
  return res;
}

int run_demo(const std::vector<std::string>& args) {
  std::string dir;
  DemoSize size;
  bool force = false;
  for (const std::string& a : args) {
    if (a == "--large") size = DemoSize::large();
    else if (a == "--force") force = true;
    else if (!a.empty() && a[0] == '-') {
      std::cerr << "yearmove demo: unknown option " << a << "\nusage: yearmove demo DIR [--large] [--force]\n";
      return 2;
    } else if (dir.empty()) dir = a;
    else {
      std::cerr << "yearmove demo: one folder only\nusage: yearmove demo DIR [--large] [--force]\n";
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: yearmove demo DIR [--large] [--force]\n";
    return 2;
  }
  try {
    // Over an installation already there (perhaps carried since) the demo
    // is written whole again only when asked; never half over it.
    bool there = false;
    // Both year folders are looked at before anything is removed, so a refusal leaves the disk as
    // it was. A folder that exists but is empty does not count.
    for (const char* year : {"/qb_soft/jx2014v9", "/qb_soft/jx2015"}) {
      std::error_code ec;
      const std::filesystem::path p = dir + year;
      if (std::filesystem::exists(p, ec) && !std::filesystem::is_empty(p, ec)) {
        if (!force) {
          std::cerr << "yearmove demo: " << p.string() << " už existuje; --force jej napíše celý znovu\n";
          return 1;
        }
        there = true;
      }
    }
    // Only the two year folders go, with everything in them; the rest of DIR stays.
    if (there)
      for (const char* year : {"/qb_soft/jx2014v9", "/qb_soft/jx2015"}) std::filesystem::remove_all(dir + year);
    DemoResult r = write_demo(dir, size);
    // Cuts the fixed ending that write_demo() put on, so the printed commands get the absolute
    // root and not the folder as typed: /x/qb_soft/jx2014v9 gives /x.
    std::string root = r.old_root.substr(0, r.old_root.size() - std::string("/qb_soft/jx2014v9").size());
    std::cout << "Previous year (2014): " << r.old_root << "\n";
    for (const auto& [name, n] : r.tables)
      if (n > 0) std::cout << "  " << name << ": " << n << "\n";
    std::cout << "New year (2015), empty: " << r.new_root << "\n\n"
              << "The transfer without a window:\n"
              << "  yearmove --drive C=" << root << " -C " << r.new_root << " --batch\n"
              << "In the window:\n"
              << "  yearmove --drive C=" << root << " -C " << r.new_root << "\n";
    return 0;
  } catch (const xb::Error& e) {
    std::cerr << "yearmove demo: " << e.describe() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Errors of the file system calls above, such as a folder that cannot be removed, end here.
    std::cerr << "yearmove demo: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ym
