/*
 * Holds the table dictionary to figures and names written out by hand. A catalogue entry ties a
 * request name to a field set, a location and its index strings; find_entry and find_fieldset look
 * these up, while describe and table_path combine an entry with the caller's folders. The first
 * tests pin the totals, the order of the entries and the lookups, the next ones paths and indexes,
 * and the last ones the fields themselves. Several loops run over the whole catalogue or all field
 * sets, so a new table or field has to meet their rules and be added to the expected lists and
 * totals.
 */
#include "soubory/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace soubory {
namespace {

// Counts a field set once, however many catalogue entries share it.
int total_fields() {
  int n = 0;
  for (const FieldSet& s : fieldsets()) n += s.count;
  return n;
}

// Changes the letters a to z and leaves other bytes alone, so the result does not depend on the
// locale.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Of the 81 entries 62 have a field set of their own name. The other 19 borrow one, six of them
// VYKAZY, which has no entry itself: 62 + 1 = 63 sets.
TEST(Dictionary, Totals) {
  EXPECT_EQ(catalogue().size(), 81u);
  EXPECT_EQ(fieldsets().size(), 63u);
  EXPECT_EQ(total_fields(), 1506);

  std::set<std::string> requests, used;
  int n = 1;
  for (const CatalogueEntry& e : catalogue()) {
    // Numbers run from 1 without gaps in catalogue order, so an entry put in the middle renumbers
    // those after it.
    EXPECT_EQ(e.number, n++);
    EXPECT_TRUE(requests.insert(e.request).second) << e.request;
    // Stops the test here, because the next check reads through the pointer.
    ASSERT_NE(e.set, nullptr) << e.request;
    EXPECT_STREQ(e.set->name, e.fieldset);
    // Compares addresses: the entry must point at the very set that the lookup returns, not at an
    // equal copy.
    EXPECT_EQ(find_fieldset(e.fieldset), e.set);
    EXPECT_STREQ(e.index0, "");
    used.insert(e.fieldset);
  }
  // Every field set serves at least one table; VYKAZY is no table itself.
  EXPECT_EQ(used.size(), fieldsets().size());
  EXPECT_EQ(find_entry("VYKAZY"), nullptr);
  EXPECT_NE(find_fieldset("VYKAZY"), nullptr);
}

TEST(Dictionary, FieldSetAndCountPerEntry) {
  struct Row { const char* request; const char* set; int count; };
  // Request, field set and field count in catalogue order. Where the second name differs from the
  // first the table borrows its fields, as FAKTURYD does from FAKTURYR.
  const Row rows[] = {
      {"QB_LOCK", "QB_LOCK", 6}, {"DOD", "DOD", 182}, {"DODF", "DODF", 62},
      {"DODN", "DODN", 74}, {"DOD_XML", "DOD_XML", 2}, {"UDOD", "UDOD", 11},
      {"POKL", "POKL", 29}, {"UCTYB", "UCTYB", 29}, {"DRUFAKT", "DRUFAKT", 30},
      {"BLOKYPOH", "BLOKYPOH", 4}, {"DANDOK", "DANDOK", 20}, {"DRUDOKL", "DRUDOKL", 5},
      {"MENY", "MENY", 4}, {"KURSY", "KURSY", 4}, {"FAKTVZ", "FAKTVZ", 53},
      {"CCENIK", "CCENIK", 11}, {"VSTUP", "VSTUP", 11}, {"PREDKB", "PREDKB", 21},
      {"DANEJ", "DANEJ", 19}, {"STR", "STR", 3}, {"SYUCTY", "SYUCTY", 37},
      {"ANUCTY", "ANUCTY", 46}, {"UZAKAZ", "UZAKAZ", 13}, {"AFM", "AFM", 60},
      {"POKLADNA", "POKLADNA", 62}, {"PLATBY", "PLATBY", 50}, {"FAKTURY", "FAKTURY", 73},
      {"FAKTURYR", "FAKTURYR", 60}, {"DOKLFR", "DOKLFR", 16}, {"FAKTURYD", "FAKTURYR", 60},
      {"DOKLFD", "DOKLFR", 16}, {"FAKTURYN", "FAKTURYR", 60}, {"DOKLFN", "DOKLFR", 16},
      {"FA_VZORY", "FA_VZORY", 37}, {"DO_VZORY", "DO_VZORY", 8}, {"FA_POC", "FA_POC", 44},
      {"PLAFA", "PLAFA", 15}, {"OPISY", "OPISY", 58}, {"OPISY_ZB", "OPISY_ZB", 10},
      {"OPISY_FA", "OPISY_FA", 17}, {"NAST_VF", "NAST_VF", 14}, {"ZAPOCTY", "ZAPOCTY", 16},
      {"ZAPOC_FA", "ZAPOC_FA", 6}, {"UHRADYO", "UHRADYO", 16}, {"UHRADYK", "UHRADYK", 8},
      {"NASTIMP", "NASTIMP", 16}, {"HLAKNIF", "HLAKNIF", 23}, {"PDP_CIS", "PDP_CIS", 4},
      {"PDP_ZAZ", "PDP_ZAZ", 5}, {"PDP_FR", "PDP_ZAZ", 5}, {"PDP_FN", "PDP_ZAZ", 5},
      {"PDP_FD", "PDP_ZAZ", 5}, {"DOKLAD1", "DOKLAD1", 23}, {"DOKLAD2", "DOKLAD1", 23},
      {"DOKLAD1_D", "DOKLAD1_D", 19}, {"DOKLAD2_D", "DOKLAD1_D", 19},
      {"DOKLADZ", "DOKLAD1", 23}, {"IDOKLADY", "IDOKLADY", 16}, {"DANE_ID", "DANE_ID", 20},
      {"KNIHA", "KNIHA", 19}, {"VYSL1", "VYKAZY", 22}, {"VYSL2", "VYKAZY", 22},
      {"ROZV1", "VYKAZY", 22}, {"ROZV2", "VYKAZY", 22}, {"CFLOW1", "VYKAZY", 22},
      {"CFLOW2", "VYKAZY", 22}, {"DOKLAD", "DOKLAD", 16}, {"DOKLP", "DOKLAD", 16},
      {"DOKLB", "DOKLAD", 16}, {"DOKLF", "DOKLAD", 16}, {"OST_AKCE", "OST_AKCE", 5},
      {"MRCESTY", "MRCESTY", 4}, {"FILTRY", "FILTRY", 15}, {"OPERACE", "OPERACE", 4},
      {"CFG_FORM", "CFG_FORM", 5}, {"NAST_VYK", "NAST_VYK", 3},
      {"PAP_OPERACE", "PAP_OPERACE", 7}, {"KOR_VYK", "KOR_VYK", 8},
      {"UZIVATEL", "UZIVATEL", 15}, {"PRG_NAST", "PRG_NAST", 8}, {"FIRMY", "FIRMY", 3},
  };
  // Rows are matched by position, so equal lengths are required before the loop indexes both
  // lists.
  ASSERT_EQ(std::size(rows), catalogue().size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const CatalogueEntry& e = catalogue()[i];
    EXPECT_STREQ(e.request, rows[i].request);
    EXPECT_STREQ(e.fieldset, rows[i].set) << rows[i].request;
    EXPECT_EQ(e.set->count, rows[i].count) << rows[i].request;
  }
}

// Request names are taken literally: another case or a trailing blank finds nothing. Field names
// follow a different rule and compare without case.
TEST(Dictionary, LookupIsExactAndVersionsAreSeparate) {
  EXPECT_NE(find_entry("DOD"), nullptr);
  EXPECT_EQ(find_entry("dod"), nullptr);
  EXPECT_EQ(find_entry("Dod"), nullptr);
  EXPECT_EQ(find_entry(""), nullptr);
  EXPECT_EQ(find_entry("DOD "), nullptr);
  EXPECT_FALSE(describe("dod", {}).has_value());

  // The two version requests return a number and have no catalogue entry, so a caller has to ask
  // version_request for them. It is just as strict about case.
  EXPECT_EQ(version_request("VERZE_STRUKTUR"), 39);
  EXPECT_EQ(version_request("VERZE_NASTAVENI"), 1);
  EXPECT_FALSE(version_request("verze_struktur").has_value());
  EXPECT_FALSE(version_request("DOD").has_value());
  EXPECT_EQ(find_entry("VERZE_STRUKTUR"), nullptr);
}

TEST(Dictionary, FakturydUsesFakturyrFields) {
  // The arguments are the data folder, the settings folder, the path of the users table and the
  // company number.
  auto d = describe("FAKTURYD", {"DATA\\", "DATA_NAST\\", "DATA_NAST\\UZIVATEL", 0});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->alias, "FAKTURYD");
  // Alias and path keep the requested name; just the fields come from the other set.
  EXPECT_EQ(d->path, "DATA\\FAKTURYD");
  EXPECT_EQ(d->index0, "");
  EXPECT_EQ(d->fields, find_fieldset("FAKTURYR"));
  EXPECT_EQ(d->fields->count, 60);
  // The result has ten slots, and the unused ones are empty strings, whereas the catalogue entry
  // holds null pointers there. The deletion index is still one string, with its backslash and tag.
  const std::array<std::string, 10> want = {"ID", "KODFA", "DRUFA", "SBOFA", "deleted()\\del",
                                            "", "", "", "", ""};
  EXPECT_EQ(d->index, want);
}

TEST(Dictionary, TablePaths) {
  struct Case { const char* request; const char* data; const char* settings; int firmy;
                const char* want; };
  // A missing backslash after the folder is added and an existing one is not doubled, so "DATA"
  // and "DATA\" give the same path. A company number other than 0 is appended to FIRMY: 7 gives
  // FIRMY7. UZIVATEL takes the users path as passed, and the three prac paths ignore both folders.
  const Case cases[] = {
      {"KURSY", "DATA\\", "DATA_NAST\\", 0, "DATA\\KURSY"},
      {"KURSY", "DATA", "DATA_NAST\\", 0, "DATA\\KURSY"},
      {"KURSY", "c:\\qb_soft\\jx2014v9\\data\\", "", 0, "c:\\qb_soft\\jx2014v9\\data\\KURSY"},
      {"KURSY", "", "DATA_NAST\\", 0, "KURSY"},  // no root "\KURSY" from an unset folder
      {"PRG_NAST", "DATA\\", "DATA_NAST", 0, "DATA_NAST\\PRG_NAST"},
      {"FIRMY", "DATA\\", "DATA_NAST\\", 0, "DATA_NAST\\FIRMY"},
      {"FIRMY", "DATA\\", "DATA_NAST", 7, "DATA_NAST\\FIRMY7"},
      {"FIRMY", "DATA\\", "DATA_NAST\\", 3, "DATA_NAST\\FIRMY3"},
      {"UZIVATEL", "DATA\\", "DATA_NAST\\", 7, "N:\\nast\\UZIV"},
      {"DOKLP", "DATA\\", "DATA_NAST\\", 0, "prac\\doklp"},
      {"DOKLP", "x:\\elsewhere", "", 0, "prac\\doklp"},
      {"DOKLB", "DATA\\", "DATA_NAST\\", 0, "prac\\doklb"},
      {"DOKLF", "DATA\\", "DATA_NAST\\", 0, "prac\\doklf"},
      {"DOKLAD", "DATA\\", "DATA_NAST\\", 0, "DATA\\DOKLAD"},
  };
  for (const Case& c : cases) {
    const CatalogueEntry* e = find_entry(c.request);
    // Without this stop a mistyped request in the list would dereference a null pointer below.
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(table_path(*e, c.data, c.settings, "N:\\nast\\UZIV", c.firmy), c.want)
        << c.request << " in " << c.data;
  }
  EXPECT_EQ(find_entry("FIRMY")->loc, Location::CompanyList);
  EXPECT_EQ(find_entry("UZIVATEL")->loc, Location::UsersTable);
  EXPECT_EQ(find_entry("PRG_NAST")->loc, Location::SettingsFolder);
  // Adds 1 for each entry whose location is not the data folder. PRG_NAST, FIRMY and UZIVATEL are
  // checked above; DOKLP, DOKLB and DOKLF bring the sum to six.
  int outside_data = 0;
  for (const CatalogueEntry& e : catalogue()) outside_data += e.loc != Location::DataFolder;
  EXPECT_EQ(outside_data, 6);
}

TEST(Dictionary, IndexEntries) {
  const CatalogueEntry* kniha = find_entry("KNIHA");
  ASSERT_EQ(kniha->index_count, 6);
  // Index strings are kept as written, in mixed case and with the tag behind a backslash;
  // splitting them is left to parse_index_entry.
  EXPECT_STREQ(kniha->index[0], "deleted()\\del");
  EXPECT_STREQ(kniha->index[5], "ddruh");

  const CatalogueEntry* kursy = find_entry("KURSY");
  ASSERT_EQ(kursy->index_count, 4);
  EXPECT_STREQ(kursy->index[2], "MENA+DTOC(DAT,1)\\MENA_DAT");
  EXPECT_STREQ(find_entry("DO_VZORY")->index[0], "koddo");
  EXPECT_STREQ(find_entry("FILTRY")->index[1], "Nazev");

  // The entries without any index entry.
  std::vector<std::string> none;
  for (const CatalogueEntry& e : catalogue()) {
    if (e.index_count == 0) none.push_back(e.request);
    // Filled slots must come first and without a gap, with null pointers after them, so a reader
    // may stop at index_count or at the first null. An entry with a count of 4 has slots 0 to 3
    // set and the rest null.
    for (int i = 0; i < kMaxIndexSlots; ++i)
      EXPECT_EQ(e.index[i] != nullptr, i < e.index_count) << e.request << " slot " << i;
  }
  const std::vector<std::string> want_none = {
      "DOD", "DODF", "DODN", "DOD_XML", "UDOD", "VSTUP", "DANEJ", "UHRADYO", "UHRADYK",
      "DOKLAD1", "DOKLAD2", "DOKLAD1_D", "DOKLAD2_D", "DOKLADZ", "DOKLAD", "DOKLP", "DOKLB",
      "DOKLF", "OST_AKCE", "PRG_NAST", "FIRMY"};
  // Compared as a list and not as a set, so the 21 names must also follow catalogue order.
  EXPECT_EQ(none, want_none);

  // Which indexed tables lack a deletion tag.
  std::vector<std::string> no_del;
  for (const CatalogueEntry& e : catalogue()) {
    bool del = false;
    // Looks at the tag after splitting, since the raw string also contains the expression.
    for (int i = 0; i < e.index_count; ++i) del |= parse_index_entry(e.index[i]).tag == "del";
    // Entries without any index are left out, as they are listed above. That leaves 60 indexed
    // tables, of which 57 have the tag.
    if (e.index_count > 0 && !del) no_del.push_back(e.request);
  }
  EXPECT_EQ(no_del, (std::vector<std::string>{"BLOKYPOH", "NAST_VF", "UZIVATEL"}));
}

// Every index expression is one of the three kinds: a field of the table,
// the deletion mark, or the currency-and-date key.
TEST(Dictionary, IndexExpressionsNameFieldsOfTheirTable) {
  for (const CatalogueEntry& e : catalogue()) {
    // Started anew for each table, because a tag has to be unique within its own table but may
    // recur in others.
    std::set<std::string> tags;
    for (int i = 0; i < e.index_count; ++i) {
      IndexEntry ie = parse_index_entry(e.index[i]);
      // The parser knows the leading asterisk of a candidate index, but no catalogue entry uses
      // it.
      EXPECT_FALSE(ie.candidate);
      // Ten characters is the limit for a tag name in a FoxPro index file.
      EXPECT_LE(ie.tag.size(), 10u) << e.request << " " << ie.tag;
      // Compared in capitals, so two tags that differ just in case count as a duplicate.
      EXPECT_TRUE(tags.insert(upper(ie.tag)).second) << e.request << " " << ie.tag;
      if (ie.expr == "deleted()") {
        EXPECT_EQ(ie.tag, "del");
      } else if (ie.expr == "MENA+DTOC(DAT,1)") {
        EXPECT_STREQ(e.request, "KURSY");
        EXPECT_EQ(ie.tag, "MENA_DAT");
      } else {
        // What remains must be a plain field name. The lookup disregards case, so "koddo" is
        // accepted for a field spelled in capitals.
        EXPECT_NE(find_field(*e.set, ie.expr), nullptr) << e.request << " " << ie.expr;
        // A plain field is written without a backslash, and its tag is then the expression itself
        // in the same spelling.
        EXPECT_EQ(ie.tag, ie.expr);
      }
    }
  }
}

TEST(Dictionary, ParseIndexEntry) {
  struct Case { const char* text; const char* expr; const char* tag; bool candidate; };
  // A leading asterisk sets candidate and is removed, then the text is split at the first
  // backslash. "*UPPER(A)\UA" gives the expression UPPER(A) with tag UA. Without a backslash the
  // tag repeats the expression, and "*" alone leaves both empty but still sets candidate.
  const Case cases[] = {
      {"DRUPO", "DRUPO", "DRUPO", false},
      {"deleted()\\del", "deleted()", "del", false},
      {"MENA+DTOC(DAT,1)\\MENA_DAT", "MENA+DTOC(DAT,1)", "MENA_DAT", false},
      {"koddo", "koddo", "koddo", false},
      {"*ID", "ID", "ID", true},
      {"*UPPER(A)\\UA", "UPPER(A)", "UA", true},
      {"A\\B\\C", "A", "B\\C", false},  // split at the first backslash
      {"", "", "", false},
      {"*", "", "", true},
  };
  for (const Case& c : cases) {
    IndexEntry ie = parse_index_entry(c.text);
    EXPECT_EQ(ie.expr, c.expr) << c.text;
    EXPECT_EQ(ie.tag, c.tag) << c.text;
    EXPECT_EQ(ie.candidate, c.candidate) << c.text;
  }
}

TEST(Dictionary, FieldSpotChecks) {
  // Positions count from 0, while the failure text adds 1.
  struct Case { const char* set; int pos; const char* name; char type; int width; int dec;
                const char* title; };
  // For several sets the last field is among the samples, such as position 181 of the 182 fields
  // in DOD. A field added or dropped earlier in the set moves it and shows here. Titles are
  // compared exactly, so a trailing blank, as in DR_SANKCE of OPISY, belongs to the value.
  const Case cases[] = {
      // Company settings
      {"DOD", 0, "DNA1", 'C', 40, 0, "Název firmy"},
      {"DOD", 38, "DCAZA", 'N', 4, 1, "Tolerance pro zaokrouhlení - autom.spár."},
      {"DOD", 60, "DSD1a", 'N', 5, 2, "1.Snížená sazba DPH"},
      {"DOD", 181, "SLOZKA_PDF", 'C', 60, 0, "Složka pro ukládání souborů do PDF"},
      {"DODF", 0, "DFAK", 'N', 10, 0, "Násl. číslo vyst. faktury"},
      {"DODF", 61, "DR_SANKCE", 'N', 1, 0, "Druh sankce"},
      // Settings folder and framework
      {"QB_LOCK", 0, "PROGRAM", 'C', 20, 0, ""},
      {"QB_LOCK", 5, "CAS", 'T', 8, 0, ""},
      {"UZIVATEL", 14, "CERT_CONT", 'C', 30, 0, ""},
      {"FILTRY", 14, "napis", 'C', 100, 0, ""},
      // Code lists
      {"DANDOK", 19, "SH_KOD", 'N', 1, 0, "Kód na souhrnné hlášení"},
      {"AFM", 0, "FCIS", 'N', 10, 0, "Číslo"},
      {"AFM", 59, "FAKTORING", 'L', 1, 0, "Faktoring - postoupená pohledávka"},
      {"ANUCTY", 45, "POHYB_ANO", 'L', 1, 0, "Je pohyb na účtu v aktuálním období"},
      // Documents
      {"POKLADNA", 61, "UZ_ROZP", 'N', 5, 0, "Osoba - správce rozpočtu"},
      {"FAKTURY", 72, "UZIVATEL", 'N', 5, 0, "Uživatel, který záznam uložil"},
      // Invoice entry and copies
      {"FAKTURYR", 0, "ID", 'C', 11, 0, "Id faktury"},
      {"FAKTURYR", 59, "ULOZENO", 'L', 1, 0,
       "FAKTURA BYLA ULOŽENA - MŮŽE SE VYMAZAT ZE SOUBORU PRO PORIZENI"},
      {"OPISY", 56, "DR_SANKCE", 'N', 1, 0, "Procento /den /30dnů /365 dnů "},
      {"OPISY", 57, "PROC_PEN", 'N', 7, 3, "PF-procento"},
      // Journal and statements
      {"HLAKNIF", 0, "STARY", 'L', 1, 0, "Uzavřeno - do dalšího roku"},
      {"KNIHA", 18, "PAP_ID", 'C', 11, 0, "ID PAP operace"},
      {"DOKLAD", 5, "MD", 'N', 16, 2, "Strana MD"},
      {"VYKAZY", 0, "RADEK", 'N', 4, 0, "Číslo řádku"},
      {"VYKAZY", 21, "TS", 'L', 1, 0, "Odstránkovat"},
      {"PDP_ZAZ", 4, "MNOZST", 'N', 10, 0, "Množství"},
  };
  for (const Case& c : cases) {
    const FieldSet* s = find_fieldset(c.set);
    ASSERT_NE(s, nullptr) << c.set;
    // Guards the array access below, which would otherwise read past the end of a shortened set.
    ASSERT_LT(c.pos, s->count) << c.set;
    const FieldDef& f = s->fields[c.pos];
    EXPECT_STREQ(f.name, c.name) << c.set << " #" << c.pos + 1;
    EXPECT_EQ(f.type, c.type) << c.name;
    EXPECT_EQ(f.width, c.width) << c.name;
    EXPECT_EQ(f.dec, c.dec) << c.name;
    EXPECT_STREQ(f.title, c.title) << c.name;
  }
}

TEST(Dictionary, FieldNamesCompareWithoutCase) {
  const FieldSet& dod = *find_fieldset("DOD");
  // find_field returns a pointer into the set, so equal pointers mean that both spellings reach
  // the same field.
  EXPECT_EQ(find_field(dod, "DSD1A"), find_field(dod, "DSD1a"));
  ASSERT_NE(find_field(dod, "dsd3b"), nullptr);
  // The stored name keeps its mixed case; upper_name gives the capitals without changing it.
  EXPECT_STREQ(find_field(dod, "dsd3b")->name, "DSD3b");
  EXPECT_EQ(upper_name(*find_field(dod, "DSD3B")), "DSD3B");
  EXPECT_EQ(field_position(dod, "dna1"), 0);
  // An unknown name gives -1, because 0 is a valid position, as the line above shows.
  EXPECT_EQ(field_position(dod, "NOSUCH"), -1);
  // DSD1 is at position 57 and DSD1a at 60, so a match on the beginning of a name could confuse
  // the two.
  EXPECT_EQ(find_field(dod, "DSD1"), &dod.fields[57]);  // no prefix match
  const FieldSet& filtry = *find_fieldset("FILTRY");
  EXPECT_EQ(field_position(filtry, "PODMINKA"), 13);
  EXPECT_EQ(upper_name(filtry.fields[14]), "NAPIS");
}

// Widths within the limits of their type, decimals only on numbers and
// leaving room for the point, names of at most ten characters, unique
// without case within a set.
TEST(Dictionary, EveryFieldIsWellFormed) {
  for (const FieldSet& s : fieldsets()) {
    std::set<std::string> names;
    for (const FieldDef& f : s.span()) {
      // Adds the set and field to the messages of the checks below, which otherwise do not say
      // where they failed.
      SCOPED_TRACE(std::string(s.name) + "." + f.name);
      // A title may be empty, as in QB_LOCK, but not null, so callers can read it without a test.
      ASSERT_NE(f.title, nullptr);
      size_t len = std::strlen(f.name);
      EXPECT_TRUE(len >= 1 && len <= 10);
      // Names go in as capitals, so "DSD1a" and "DSD1A" in one set would count as duplicates.
      EXPECT_TRUE(names.insert(upper_name(f)).second) << "duplicate field";
      switch (f.type) {
        case 'C': EXPECT_TRUE(f.width >= 1 && f.width <= 120); break;
        case 'N':
          EXPECT_TRUE(f.width >= 1 && f.width <= 16);
          // A number with decimals needs one place for the point and at least one digit before it:
          // N 7,3 passes because 3 is at most 5. Zero is tested separately, since for width 1 the
          // bound would be -1.
          EXPECT_TRUE(f.dec == 0 || f.dec <= f.width - 2);
          break;
        case 'L': EXPECT_EQ(f.width, 1); break;
        // Dates and date-times take eight bytes in a FoxPro table, integers and memo references
        // four, so the widths are fixed by the type.
        case 'D': case 'T': EXPECT_EQ(f.width, 8); break;
        case 'I': case 'M': EXPECT_EQ(f.width, 4); break;
        // A new type letter fails here until its width rule is added.
        default: ADD_FAILURE() << "type " << f.type;
      }
      if (f.type != 'N') {
        EXPECT_EQ(f.dec, 0);
      }
      EXPECT_GE(f.dec, 0);
    }
  }
}

TEST(Dictionary, FaPocIsASubsetOfFaktury) {
  const FieldSet& poc = *find_fieldset("FA_POC");
  const FieldSet& fak = *find_fieldset("FAKTURY");
  // The 44 fields of FA_POC must be found by name among the 73 of FAKTURY with the same type,
  // width and decimals. Position and title are not compared, so those may differ.
  for (const FieldDef& f : poc.span()) {
    const FieldDef* g = find_field(fak, f.name);
    // Stops at the first missing field, because the checks after it read through the pointer.
    ASSERT_NE(g, nullptr) << f.name;
    EXPECT_EQ(g->type, f.type) << f.name;
    EXPECT_EQ(g->width, f.width) << f.name;
    EXPECT_EQ(g->dec, f.dec) << f.name;
  }
}

}  // namespace
}  // namespace soubory
