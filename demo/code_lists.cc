// The settings, the company's own settings and the code lists of the
// demo's previous year: the small tables as rows, the rest made.
#include <cstring>

#include "demo/content.h"
#include "demo/writer.h"

namespace ym::demo {
namespace {

// The small tables, row by row.
const std::vector<Literal>& literals() {
  // Built once, on the first call, and shared by later ones; the md5_hex calls run then too.
  // Adding a table here writes nothing by itself: its name must also stand in write_settings,
  // write_company or kCodeLists. Many values are keys into other tables and have to move together.
  // For example, UCTPO 21100100 in POKL and UCTUC 22100100 in UCTYB are accounts that write_anucty
  // writes, and DRUFA "OF" in NAST_VF is a row of DRUFAKT.
  static const std::vector<Literal> tables = {
      {"UZIVATEL",
       {
           {{{"JM_ZRUSEN", L(false)},
             {"JM_CISLO", N(1)},
             {"JM_UZIV", C("Správce")},
             {"JM_HASH", C(md5_hex("admin"))},
             {"JM_EMAIL", C("spravce@novakstavby.cz")},
             {"ADMIN", L(true)},
             {"VERZE9", L(true)}}},
           {{{"JM_ZRUSEN", L(false)},
             {"JM_CISLO", N(2)},
             {"JM_UZIV", C("Novák")},
             {"JM_HASH", C(md5_hex("jihlava"))},
             {"JM_EMAIL", C("jan.novak@novakstavby.cz")},
             {"JM_TEL", C("+420 602 123 456")},
             {"VERZE9", L(true)}}},
           // A user of the older form: the password still in plain text.
           {{{"JM_ZRUSEN", L(false)},
             {"JM_CISLO", N(3)},
             {"JM_UZIV", C("Dvořáková")},
             {"JM_HESLO", C("ucetni")},
             {"JM_EMAIL", C("ucetni@novakstavby.cz")},
             {"VERZE9", L(true)}}},
           {{{"JM_ZRUSEN", L(false)}, {"JM_CISLO", N(4)}, {"JM_UZIV", C("Host")}, {"VERZE9", L(true)}}},
           {{{"JM_ZRUSEN", L(true)},
             {"JM_CISLO", N(5)},
             {"JM_UZIV", C("Brigádník")},
             {"JM_HASH", C(md5_hex("leto2013"))}},
            true},
       }},
      {"PRG_NAST",
       {
           {{{"VERZE", C("9.14.3")},
             {"K_VERZI", L(true)},
             {"STRU_NAST", N(1)},
             {"AKTUAL", N(1)},
             {"POSL_AKT", D(2014, 11, 20)},
             {"EML_PRG", C(soubory::kDefaultMakerAddress)},
             {"EML_CHYBY", L(true)}}},
       }},
      {"FIRMY",
       {
           {{{"JEDNOTKA", C(kCompany)}, {"CIS", C("DATA\\")}, {"UZIVATELE", C("1,2,3")}}},
           {{{"JEDNOTKA", C("Novák - zkušební data")},
             {"CIS", C("c:\\qb_soft\\jx2014v9\\pokus\\")},
             {"UZIVATELE", C("1")}}},
           {{{"JEDNOTKA", C("Novák Jan - OSVČ")}, {"CIS", C("c:\\qb_soft\\jx2014v9\\osvc\\")}, {"UZIVATELE", C("1,2")}},
            true},
       }},
      {"DOD",
       {
           {{{"DNA1", C(kCompany)},
             {"DULI", C("Nádražní 1234/15")},
             {"DOBE", C("Jihlava")},
             {"DPSC", N(58601)},
             {"DICO", N(25678901)},
             {"DDIC", C("CZ25678901")},
             {"DTLF", C("+420 567 123 456")},
             {"DEMAIL", C("ucetni@novakstavby.cz")},
             {"DBAN", C("Komerční banka")},
             {"DUCT", C(kOurAccount)},
             {"DIBAN", C("CZ6501000000192000145399")},
             {"DBAN1", C("Komerční banka - EUR")},
             {"DUCT1", C(kOurEurAccount)},
             {"DBAN2", C("ČSOB")},
             {"DUCT2", C(kOurCsobAccount)},
             {"DBAN3", C("Česká spořitelna")},
             {"DUCT3", C(kOurZeroAccount)},
             {"DSPE", C("")},
             {"DSFAD", N(233)},
             {"DSFAO", N(215)},
             {"DOBD", N(201412)},
             {"DCDOK", N(812)},
             {"DOBDU", N(201412)},
             {"DSTR", L(true)},
             {"DZAK", L(true)},
             {"DPAU", N(5)},
             {"DDPH", L(true)},
             {"DSD1", N(15)},
             {"DSD2", N(21)},
             {"DSD3", N(0)},
             {"DSD1a", N(14)},
             {"DSD2a", N(20)},
             {"DOBDP", N(201412)},
             {"DOBDB", N(201412)},
             {"DOBDO", N(201412)},
             {"DOBDD", N(201412)},
             {"DOBDP_POR", N(201412)},
             {"DOBDB_POR", N(201412)},
             {"DCKNIHAS", C("c:\\qb_soft\\jx2013v9\\data\\")},
             {"FMTEXT", C("Novák 2014")},
             {"DOR1", C("Zapsáno v OR u KS v Brně, oddíl C")},
             {"DOR2", C("vložka 45678")},
             {"DOBDZP", N(201411)},
             {"DOBDZB", N(201411)},
             {"DOBDZO", N(201411)},
             {"DOBDZD", N(201411)},
             {"DOBDU1", N(201401)},
             {"DOBDU2", N(201412)},
             {"DOBDS1", N(201301)},
             {"DOBDS2", N(201312)},
             {"DCZAPOC", N(7)},
             {"DUZAPOC", N(39500000)},
             {"DEF_DDP", C("PZ")},
             {"DEF_DDN", C("NZ")},
             {"DEF_OF", C("OF")},
             {"DEF_DF", C("DF")},
             {"DEF_PO", C("01")},
             {"DEF_BA", C("01")},
             {"UCETKR_N", N(56300000)},
             {"UCETKR_V", N(66300000)},
             {"VER_PRG", C("9.14.3")},
             {"VER_STRU", N(38)},
             {"POSL_DOKL", C("OF0214")},
             {"KONV_UCTB", L(false)},
             {"DKURSY", L(true)}}},
       }},
      {"DODF",
       {
           {{{"DFAK", N(214216)},
             {"DFVZ", N(1)},
             {"DFAP", N(2149004)},
             {"DFAZ", N(2148012)},
             {"DFA1", C("Fakturujeme Vám za provedené práce:")},
             {"DFAP1", C("Děkujeme za včasnou úhradu.\r\nZapsáno v OR u KS v Brně, oddíl C, vložka 45678.")},
             {"DSPL", N(14)},
             {"DBANP", C("Komerční banka")},
             {"DUCTP", C(kOurAccount)},
             {"DDRF", C("OF")},
             {"DDRP", C("OF")},
             {"DDDF", C("PZ")},
             {"DDDP", C("PZ")},
             {"DSTF", N(1)},
             {"DDPHF", L(false)},
             {"DZAOKRD", L(true)},
             {"DDRZ", C("ZF")},
             {"DDDZ", C("PZ")},
             {"UCTFAKT", L(true)},
             {"DCDDPL", N(17)},
             {"POZNDD", C("Daňový doklad k přijaté platbě")},
             {"DPATA1", C("Zapsáno v OR u KS v Brně")},
             {"POC_RADKU", N(40)},
             {"EMAIL_TX", C("Dobrý den,\r\nv příloze zasíláme fakturu.\r\nS pozdravem Novák stavby s.r.o.")},
             {"PROC_PEN", N(0.05)}}},
       }},
      {"DODN",
       {
           {{{"DPHFU", C("Finanční úřad pro Kraj Vysočina")},
             {"DPHFU2", C("Územní pracoviště v Jihlavě")},
             {"DPHPOJ", C(kCompany)},
             {"DPHADR", C("Nádražní 1234/15, 586 01 Jihlava")},
             {"DPHCIN1", C("Provádění staveb, jejich změn a odstraňování")},
             {"DPHJME", C("Jan")},
             {"DPHPRIJ", C("Novák")},
             {"DPHOSO", C("jednatel")},
             {"DPOKRES", C("Jihlava")},
             {"DPSTAT", C("Česká republika")},
             {"DPHOBE", C("Jihlava")},
             {"DPHULI", C("Nádražní")},
             {"DPHCP", C("1234")},
             {"DPHPSC", C("58601")},
             {"DPHTEL", C("567123456")},
             {"DPHEMAIL", C("ucetni@novakstavby.cz")},
             {"DPHCFU", C("461")},
             {"DPHCFU2", C("3106")},
             {"DPHTYP", C("P")},
             {"DPHOKEC", N(412000)},
             {"DPOVVA", L(true)},
             {"DPOVRA", L(true)},
             {"DTZAPOCN", C("Zápočet vzájemných pohledávek")},
             {"DTZAPOC", C("Na základě § 1982 občanského zákoníku započítáváme:")},
             {"VYK_FORMA", C("společnost s ručením omezeným")},
             {"VYK_PREDM1", C("provádění staveb")},
             {"ZKR_FM", C("NOVAK")}}},
       }},
      {"DOD_XML",
       {
           {{{"TISKOPIS", C("DPHDP3")}, {"HODNOTY", C("c_ufo=461\r\nc_pracufo=3106\r\ntyp_platce=P")}}},
       }},
      {"UDOD",
       {
           {{{"UHLAV", C("Dovolujeme si Vás upozornit, že evidujeme tyto neuhrazené faktury:")},
             {"UPAT", C("Prosíme o úhradu do 10 dnů.\r\nS pozdravem")},
             {"UHLAV2", C("Opakovaně Vás upozorňujeme na neuhrazené faktury:")},
             {"UPAT2", C("V případě neuhrazení budeme nuceni účtovat penále.")},
             {"INV_NADPIS", C("Odsouhlasení pohledávek k 31.12.2014")}}},
       }},
      {"STR",
       {
           {{{"SCIS", N(1)}, {"SNAZ", C("Správa")}}},
           {{{"SCIS", N(2)}, {"SNAZ", C("Stavba Jihlava")}}},
           {{{"SCIS", N(3)}, {"SNAZ", C("Projekce")}, {"VEDLEJSI", L(true)}}},
       }},
      {"UZAKAZ",
       {
           {{{"ZCIS", C("Z14-001")}, {"ZNAZ", C("RD Třešť")}, {"ICO", N(27145678)}, {"OSOBA", C("Ing. Horák")}}},
           {{{"ZCIS", C("Z14-002")}, {"ZNAZ", C("Škola Polná")}, {"ZUZAV", L(true)}, {"OSOBA", C("Jan Novák")}}},
           {{{"ZCIS", C("Z14-003")}, {"ZNAZ", C("Sklad Humpolec")}, {"OSOBA", C("Jan Novák")}}},
       }},
      {"POKL",
       {
           {{{"DRUPO", C("01")},
             {"NAZPO", C("Pokladna Kč")},
             {"UCTPO", N(21100100)},
             {"STRPO", N(1)},
             {"UD1POP", N(34322200)},
             {"UD2POP", N(34322100)},
             {"UD1POV", N(34312200)},
             {"UD2POV", N(34312100)},
             {"CISPO", L(false)},
             {"CISPOP", N(125)},
             {"CISPOV", N(310)},
             {"ZUSTPO", N(15432.5)},
             {"OBDJP", N(201412)},
             {"OBDJP_POR", N(201412)},
             {"UZ_POKL", N(3)},
             {"UZ_UCT", N(3)}}},
           {{{"DRUPO", C("02")},
             {"NAZPO", C("Pokladna EUR")},
             {"UCTPO", N(21100200)},
             {"STRPO", N(1)},
             {"CISPOP", N(12)},
             {"CISPOV", N(31)},
             {"ZUSTPO", N(9625)},
             {"CIZMPO", L(true)},
             {"MENAPO", C("EUR")},
             {"ZUSTMPO", N(350)},
             {"OBDJP", N(201412)},
             {"OBDJP_POR", N(201412)}}},
           {{{"DRUPO", C("03")}, {"NAZPO", C("Pokladna stavba")}, {"UCTPO", N(21100300)}}, true},
       }},
      // UCETB1 prefix, UCETB2 the number up to the old dash, UCETB3 the three
      // digits after it.
      // Merged, its number would no longer fit the ten digits of UCETB2.
      {"UCTYB",
       {
           {{{"DRUUC", C("01")},
             {"NAZUC", C("Komerční banka")},
             {"UCETB1", N(19)},
             {"UCETB2", N(2000145)},
             {"UCETB3", N(399)},
             {"KODB", N(100)},
             {"UCTUC", N(22100100)},
             {"STRUC", N(1)},
             {"UD2PLP", N(34322100)},
             {"UD2PLV", N(34312100)},
             {"ZUSTUC", N(845123.5)},
             {"OBDJB", N(201412)},
             {"OBDJB_POR", N(201412)},
             {"IMP_ANO", L(true)},
             {"POC_ROK", N(612400)}}},
           {{{"DRUUC", C("02")},
             {"NAZUC", C("KB - EUR")},
             {"UCETB2", N(1234567)},
             {"UCETB3", N(89)},
             {"KODB", N(100)},
             {"UCTUC", N(22100200)},
             {"STRUC", N(1)},
             {"ZUSTUC", N(277250)},
             {"CIZMUC", L(true)},
             {"MENAUC", C("EUR")},
             {"ZUSTMUC", N(10000)},
             {"OBDJB", N(201412)},
             {"OBDJB_POR", N(201412)},
             {"POC_ROK", N(220000)},
             {"POC_ROKM", N(8000)}}},
           {{{"DRUUC", C("03")},
             {"NAZUC", C("ČSOB")},
             {"UCETB2", N(182735061)},
             {"UCETB3", N(0)},
             {"KODB", N(300)},
             {"UCTUC", N(22100300)},
             {"STRUC", N(1)},
             {"ZUSTUC", N(53210.8)},
             {"OBDJB", N(201412)},
             {"OBDJB_POR", N(201412)},
             {"POC_ROKM", N(125)}}},
           {{{"DRUUC", C("04")},
             {"NAZUC", C("Fio banka")},
             {"UCETB2", N(12345678)},
             {"UCETB3", N(901)},
             {"KODB", N(2010)},
             {"UCTUC", N(22100400)},
             {"STRUC", N(1)},
             {"ZUSTUC", N(1500)},
             {"OBDJB", N(201412)},
             {"OBDJB_POR", N(201412)}}},
           {{{"DRUUC", C("05")},
             {"NAZUC", C("Zrušený účet")},
             {"UCETB2", N(555444)},
             {"UCETB3", N(333)},
             {"KODB", N(600)}},
            true},
       }},
      {"DRUFAKT",
       {
           {{{"DRUFA", C("OF")},
             {"NAZFA", C("Vydané faktury")},
             {"UCTFA", N(31100000)},
             {"STRFA", N(2)},
             {"SMEFA", C("O")},
             {"PREFA", N(60200000)},
             {"UD1FA", N(34322200)},
             {"UD2FA", N(34322100)},
             {"VL_RADA", L(true)},
             {"CISFA", N(216)},
             {"KONFA", N(308)},
             {"OBDJF", N(201412)}}},
           {{{"DRUFA", C("FE")},
             {"NAZFA", C("Vydané faktury EUR")},
             {"UCTFA", N(31100100)},
             {"STRFA", N(2)},
             {"SMEFA", C("O")},
             {"PREFA", N(60200000)},
             {"CISFA", N(14)},
             {"CIZMFA", L(true)},
             {"MENAFA", C("EUR")},
             {"OBDJF", N(201412)}}},
           {{{"DRUFA", C("ZF")},
             {"NAZFA", C("Zálohové faktury")},
             {"UCTFA", N(32400000)},
             {"SMEFA", C("O")},
             {"CISFA", N(12)},
             {"ZALOHOVA", L(true)},
             {"OBDJF", N(201412)}}},
           {{{"DRUFA", C("DF")},
             {"NAZFA", C("Přijaté faktury")},
             {"UCTFA", N(32100000)},
             {"STRFA", N(1)},
             {"SMEFA", C("D")},
             {"PREFA", N(50100000)},
             {"UD1FA", N(34312200)},
             {"UD2FA", N(34312100)},
             {"CISFA", N(234)},
             {"OBDJF", N(201412)}}},
           {{{"DRUFA", C("XX")}, {"NAZFA", C("Zrušená řada")}, {"SMEFA", C("O")}, {"CISFA", N(3)}}, true},
       }},
      {"MENY",
       {
           {{{"MENA", C("EUR")}, {"ZEME", C("Evropská měnová unie")}, {"MNOZST", N(1)}, {"KURS", N(27.725)}}},
           {{{"MENA", C("USD")}, {"ZEME", C("USA")}, {"MNOZST", N(1)}, {"KURS", N(22.834)}}},
           {{{"MENA", C("GBP")}, {"ZEME", C("Velká Británie")}, {"MNOZST", N(1)}, {"KURS", N(35.412)}}},
           {{{"MENA", C("PLN")}, {"ZEME", C("Polsko")}, {"MNOZST", N(1)}, {"KURS", N(6.558)}}},
           {{{"MENA", C("SKK")}, {"ZEME", C("Slovensko")}, {"MNOZST", N(100)}, {"KURS", N(82.1)}}, true},
       }},
      // The reverse-charge purchase is there already; the sale is not.
      {"DANDOK",
       {
           {{{"DRUDD", C("PZ")},
             {"NAZDD", C("Prodej základní")},
             {"SMEDD", C("P")},
             {"VYP_DPH", L(true)},
             {"R9_pr2", N(1)},
             {"SHLASENI", L(true)}}},
           {{{"DRUDD", C("PS")},
             {"NAZDD", C("Prodej snížená")},
             {"SMEDD", C("P")},
             {"VYP_DPH", L(true)},
             {"R9_pr1", N(2)}}},
           {{{"DRUDD", C("NZ")},
             {"NAZDD", C("Nákup základní")},
             {"SMEDD", C("N")},
             {"VYP_DPH", L(true)},
             {"R9_od2", N(40)}}},
           {{{"DRUDD", C("NS")},
             {"NAZDD", C("Nákup snížená")},
             {"SMEDD", C("N")},
             {"VYP_DPH", L(true)},
             {"R9_od1", N(41)}}},
           {{{"DRUDD", C("AP")},
             {"NAZDD", C("Nákup-režim PDP")},
             {"SMEDD", C("N")},
             {"PDP_ANO", L(true)},
             {"VYP_DPH", L(true)},
             {"R9_pr1", N(44)},
             {"R9_pr2", N(43)},
             {"R9_od1", N(11)},
             {"R9_od2", N(10)}}},
           {{{"DRUDD", C("XX")}, {"NAZDD", C("Zrušený doklad")}, {"SMEDD", C("P")}}, true},
       }},
      {"DRUDOKL",
       {
           {{{"DRUH", C("ID")}, {"NAZEV", C("Interní doklady")}, {"CISLO", N(45)}}},
           {{{"DRUH", C("MZ")}, {"NAZEV", C("Mzdy")}, {"CISLO", N(12)}}},
           {{{"DRUH", C("OD")}, {"NAZEV", C("Ostatní doklady")}, {"CISLO", N(8)}, {"IMP_ANO", L(true)}}},
       }},
      {"MRCESTY",
       {
           {{{"MROK", N(2012)},
             {"MCESTA", C("c:\\qb_soft\\jx2012v9\\data\\")},
             {"DOBDU1", N(201201)},
             {"DOBDU2", N(201212)}}},
           {{{"MROK", N(2013)},
             {"MCESTA", C("c:\\qb_soft\\jx2013v9\\data\\")},
             {"DOBDU1", N(201301)},
             {"DOBDU2", N(201312)}}},
       }},
      {"PREDKB",
       {
           {{{"UCETPK", C("2400-123/2010")},
             {"NAZEVPK", C("Nájem kanceláře")},
             {"KSPK", N(308)},
             {"AUCETPK", N(51800000)},
             {"STRPK", N(1)},
             {"CASPL", N(-12100)},
             {"TYPPL", C("U")}}},
           {{{"UCETPK", C("35-4037640267/0100")},
             {"NAZEVPK", C("Energie ČEZ")},
             {"KSPK", N(308)},
             {"AUCETPK", N(50200000)},
             {"STRPK", N(1)},
             {"TYPPL", C("U")}}},
           {{{"UCETPK", C("1234-567/0300")},
             {"NAZEVPK", C("Pojištění vozidel")},
             {"AUCETPK", N(51800000)},
             {"TYPPL", C("U")}}},
       }},
      {"FAKTVZ",
       {
           {{{"CISVZ", N(1)},
             {"OZNFAK", C("Faktura EUR")},
             {"NAPFAK", C("RECHNUNG - STEUERBELEG")},
             {"NAPDOD", C("LIEFERANT")},
             {"NAPODB", C("KUNDE")},
             {"NAPBANK", C("Komerční banka")},
             {"NAPUCT", C(kOurEurAccount)},
             {"NAPSWIFT", C("KOMBCZPP")},
             {"NAPIBAN", C("CZ65010000001234567089")}}},
       }},
      {"UHRADYK",
       {
           {{{"CISFA", N(2014001)},
             {"CASFA", N(12100)},
             {"ZBYFA", N(12100)},
             {"SPLFA", D(2015, 1, 15)},
             {"AD1FA", C("Leasing vozidla")},
             {"UCTFA", C("987654-321/0800")},
             {"KONFA", N(308)}}},
           {{{"CISFA", N(2014002)},
             {"CASFA", N(4500)},
             {"ZBYFA", N(4500)},
             {"SPLFA", D(2015, 1, 20)},
             {"AD1FA", C("Nájem kanceláře")},
             {"UCTFA", C("2400-123/2010")}}},
       }},
      {"UHRADYO",
       {
           {{{"ANO", C("A")},
             {"DRUFA", C("DF")},
             {"SBOFA", N(230)},
             {"CISFA", N(7700123)},
             {"CASFA", N(8470)},
             {"ZBYFA", N(8470)},
             {"DATFA", D(2014, 12, 31)},
             {"AD1FA", C("Elektro Dvořák")},
             {"UCTFA", C("445566-778/0100")},
             {"ZRUFA", L(false)}}},
       }},
      {"NAST_VF",
       {
           {{{"CIS", N(1)},
             {"NAZEV", C("Faktura")},
             {"DRUFA", C("OF")},
             {"DDDFA", C("PZ")},
             {"BANK_UCET", N(1)},
             {"STR", N(2)},
             {"PATA", C("Děkujeme za Vaši objednávku.")}}},
           {{{"CIS", N(2)},
             {"NAZEV", C("Zálohová faktura")},
             {"TYPD", N(1)},
             {"DRUFA", C("ZF")},
             {"DDDFA", C("PZ")},
             {"BANK_UCET", N(1)}}},
           {{{"CIS", N(3)},
             {"NAZEV", C("Faktura EUR")},
             {"DRUFA", C("FE")},
             {"DDDFA", C("PZ")},
             {"BANK_UCET", N(2)},
             {"JAZYK_FA", N(1)}}},
       }},
      {"NASTIMP",
       {
           {{{"NAZEV", C("Import výpisů KB")},
             {"TYPIMP", N(2)},
             {"DRUHIMP", N(1)},
             {"SOUBVF", C("c:\\kb\\vypisy.gpc")},
             {"SOUBEX", C("kb_gpc.exe")},
             {"MAZAT", L(false)}}},
           {{{"NAZEV", C("Faktury z odbytu")},
             {"TYPIMP", N(1)},
             {"SOUBVF", C("c:\\odbyt\\fakt.dbf")},
             {"SOUBUC", C("c:\\odbyt\\pred.dbf")},
             {"DRF0", C("OF")},
             {"DRD0", C("PZ")},
             {"STR", N(2)}}},
       }},
      {"FILTRY",
       {
           {{{"FORM", C("FAKTURY")},
             {"ID", N(1)},
             {"NAZEV", C("Neuhrazené")},
             {"POZICE", N(1)},
             {"POLE", C("ZRUFA")},
             {"RELACE", C("=")},
             {"HODNOTA1", C(".F.")},
             {"UZIVATEL", N(2)},
             {"podminka", C("!ZRUFA")},
             {"napis", C("Neuhrazené faktury")}}},
       }},
      {"CFG_FORM",
       {
           {{{"UZIVATEL", N(2)},
             {"FORM", C("FAKTURY")},
             {"DRUH", C("G")},
             {"NAZEV", C("Sloupce")},
             {"HODNOTY", C("SBOFA=60\r\nAD1FA=180\r\nCASFA=90")}}},
       }},
      {"OST_AKCE",
       {
           {{{"PORADI", N(1)},
             {"NAZEV", C("Export do banky")},
             {"PRG", C("c:\\kb\\export.exe")},
             {"UZIVATELE", C("1,2")}}},
       }},
      {"BLOKYPOH",
       {
           {{{"DRUBL", C("SD")}, {"NAZBL", C("Soudní vymáhání")}, {"U_SOUDU", L(true)}}},
           {{{"DRUBL", C("KO")}, {"NAZBL", C("Konkurz")}, {"KONKURZ", L(true)}}},
       }},
      {"VYSL1",
       {
           {{{"RADEK", N(1)},
             {"OZN", C("I.")},
             {"NAZEV", C("Tržby za prodej zboží")},
             {"NAZEVN", C("Umsatzerlöse")},
             {"NAZEVA", C("Revenue")}}},
           {{{"RADEK", N(2)},
             {"OZN", C("A.")},
             {"NAZEV", C("Náklady vynaložené na prodané zboží")},
             {"S1", N(1)},
             {"Z1", C("+")}}},
           {{{"RADEK", N(3)},
             {"OZN", C("+")},
             {"NAZEV", C("Obchodní marže")},
             {"S1", N(1)},
             {"Z1", C("+")},
             {"TZ", L(true)}}},
       }},
      {"ROZV1",
       {
           {{{"RADEK", N(1)},
             {"OZN", C("I.")},
             {"NAZEV", C("AKTIVA CELKEM")},
             {"NAZEVN", C("AKTIVA INSGESAMT")},
             {"NAZEVA", C("TOTAL ASSETS")}}},
           {{{"RADEK", N(2)}, {"OZN", C("A.")}, {"NAZEV", C("Dlouhodobý majetek")}, {"S1", N(1)}, {"Z1", C("+")}}},
           {{{"RADEK", N(3)},
             {"OZN", C("+")},
             {"NAZEV", C("Oběžná aktiva")},
             {"S1", N(1)},
             {"Z1", C("+")},
             {"TZ", L(true)}}},
       }},
  };
  // The reference stays valid until the program ends, because the vector is static. Callers may
  // therefore keep references to its elements without copying them.
  return tables;
}

// Finds the rows by table name and hands them to the overload that takes a Literal. The inner call
// is not recursion: its second argument is a Literal, not a string. The name must not be null,
// which is why write_code_lists tests the rows pointer first.
void write_literal(const std::string& dir, const char* table, DemoResult* res) {
  // The scan goes front to back and stops at the first match, so a second entry with the same
  // table name would never be written. The comparison is by text and case-sensitive.
  for (const Literal& t : literals())
    if (std::strcmp(t.table, table) == 0) return write_literal(dir, t, res);
  // A misspelt name in one of the lists below ends here, at run time. Tables written before it in
  // the same call are already done by then, and those after it are not started.
  throw xb::Error(xb::kErrFileNotFound, std::string("No demo rows for ") + table);
}

// What the table writers share, bundled so that they all have one signature and fit the function
// pointer in Part. It holds references, so it must not outlive the folder name and partner list it
// was made from. Writers get it as const but can still change the result, since only the pointer
// is const, not what it points to.
struct Ctx {
  const std::string& dir;
  const std::vector<Partner>& partners;
  DemoResult* res;
};

// The three-digit accounts. write_anucty builds on them: the first three digits of each account
// there are a number written here, as 22100200 belongs to 221. Removing a number here would leave
// its longer accounts without a parent.
void write_syucty(const Ctx& c) {
  TableWriter w(c.dir, "SYUCTY");
  struct S { int n; const char* t; };
  const S syn[] = {{13, "Software"}, {22, "Samostatné movité věci"}, {82, "Oprávky k SMV"},
                   {112, "Materiál na skladě"}, {211, "Pokladna"}, {221, "Bankovní účty"},
                   {261, "Peníze na cestě"}, {311, "Odběratelé"}, {314, "Poskytnuté zálohy"},
                   {321, "Dodavatelé"}, {324, "Přijaté zálohy"}, {331, "Zaměstnanci"},
                   {336, "Zúčtování se SP a ZP"}, {341, "Daň z příjmů"}, {342, "Ostatní přímé daně"},
                   {343, "Daň z přidané hodnoty"}, {395, "Vnitřní zúčtování"}, {411, "Základní kapitál"},
                   {428, "Nerozdělený zisk"}, {431, "Výsledek hospodaření"}, {501, "Spotřeba materiálu"},
                   {502, "Spotřeba energie"}, {511, "Opravy a udržování"}, {512, "Cestovné"},
                   {518, "Ostatní služby"}, {521, "Mzdové náklady"}, {524, "Zákonné sociální pojištění"},
                   {551, "Odpisy DNM a DHM"}, {563, "Kurzové ztráty"}, {568, "Ostatní finanční náklady"},
                   {602, "Tržby z prodeje služeb"}, {604, "Tržby za zboží"}, {663, "Kurzové zisky"},
                   {701, "Počáteční účet rozvažný"}, {702, "Konečný účet rozvažný"}, {710, "Účet zisků a ztrát"}};
  // The flags follow from the account number instead of being listed. 518 lies in 500 to 699, so
  // SSTRED and SZAKAZ are true and UZ_SPARZN false; 311 gets only UZ_SPARZN; 701 gets none. A new
  // account in 500 to 699 picks up both flags without further work.
  for (const S& s : syn)
    w.row({{"SUCET", N(s.n)}, {"SNAZEV", C(s.t)}, {"SSTRED", L(s.n >= 500 && s.n < 700)},
           {"SZAKAZ", L(s.n >= 500 && s.n < 700)}, {"UZ_SPARZN", L(s.n == 311 || s.n == 321)}});
  // Written apart from the loop because it passes the extra true, which the loop's rows go
  // without. Its number 999 is the parent of 99900000 in write_anucty.
  w.row({{"SUCET", N(999)}, {"SNAZEV", C("Zrušený účet")}}, true);
  // The call comes after the last row and passes on the shared result. The other writers here
  // close their tables in the same way.
  w.finish(c.res);
}

// The eight-digit accounts that the other demo tables post to. write_entered uses 31100000,
// 32100000, 50100000, 60200000, 34312100 and 34322100 from this list, and POKL, UCTYB and DRUFAKT
// name more of them, so change a number here only together with its uses.
void write_anucty(const Ctx& c) {
  TableWriter w(c.dir, "ANUCTY");
  struct A { int64_t n; const char* t; };
  const A an[] = {{21100100, "Pokladna Kč"}, {21100200, "Pokladna EUR"}, {22100100, "Běžný účet KB"},
                  {22100200, "Devizový účet EUR"}, {22100300, "Účet ČSOB"}, {22100400, "Účet Fio"},
                  {26100000, "Peníze na cestě"}, {31100000, "Odběratelé tuzemsko"},
                  {31100100, "Odběratelé EUR"}, {32100000, "Dodavatelé tuzemsko"},
                  {34312100, "DPH na vstupu 21%"}, {34312200, "DPH na vstupu 15%"},
                  {34322100, "DPH na výstupu 21%"}, {34322200, "DPH na výstupu 15%"},
                  {39500000, "Zápočty"}, {50100000, "Spotřeba materiálu"}, {50200000, "Spotřeba energie"},
                  {51200000, "Cestovné"}, {51800000, "Ostatní služby"}, {51800100, "Poštovné"},
                  {56300000, "Kurzové ztráty"}, {56800000, "Bankovní poplatky"},
                  {60200000, "Tržby ze stavebních prací"}, {60200100, "Tržby z projekce"},
                  {66300000, "Kurzové zisky"}};
  // The numbers are whole and have eight digits, far below 2^53, so the conversion to double keeps
  // them exact.
  for (const A& a : an)
    w.row({{"AUCET", N(double(a.n))}, {"ANAZEV", C(a.t)}, {"POHYB_ANO", L(true)}});
  // Counterpart of account 999 in write_syucty, given the same extra true. Like that one, it stays
  // outside the array because the loop has no place for the argument.
  w.row({{"AUCET", N(99900000)}, {"ANAZEV", C("Zrušený analytický účet")}}, true);
  w.finish(c.res);
}

// Writes two records for each weekday, EUR and then USD. The rates come from plain arithmetic on
// the day's offset, with no random source, so each run gives the same figures. The range holds 267
// weekdays and therefore gives 534 records.
void write_kursy(const Ctx& c) {
  TableWriter w(c.dir, "KURSY");
  // These values are fetched once, before the loop, and reused for both currencies on each day.
  int MENA = w.f("MENA"), DAT = w.f("DAT"), KURS = w.f("KURS"), RUCNE = w.f("RUCNE");
  // Both ends are included. The range runs past the end of 2014 into the second week of January
  // 2015, so the first days of the new year have rates as well.
  int32_t from = xb::julian_from_ymd(2014, 1, 2), to = xb::julian_from_ymd(2015, 1, 9);
  for (int32_t jd = from; jd <= to; ++jd) {
    int dow = int((jd + 1) % 7);  // 0 Sunday
    // Only weekends are left out. Public holidays that fall on a weekday still get rates, for
    // instance Thursday 25 December 2014.
    if (dow == 0 || dow == 6) continue;
    // Counts calendar days, not records: Friday 3 January is 1 and Monday 6 January is 4. The rate
    // formulas and the RUCNE rule depend on this count, so moving the start date changes all of
    // them.
    int k = int(jd - from);
    w.begin();
    w.text(MENA, "EUR");
    w.date(DAT, jd);
    // The rate is given in thousandths, with 3 for the decimals, the same scale as 27.725 in MENY.
    // The remainder keeps it between 27300 and 27749. On 6 January k is 4, so the value is 27300 +
    // 148 = 27448, or 27.448.
    w.num(KURS, 27300 + (k * 37) % 450, 3);
    w.logic(RUCNE, false);
    w.end();
    // The second currency is a record of its own, so the first has to be closed with end before
    // this begin.
    w.begin();
    w.text(MENA, "USD");
    w.date(DAT, jd);
    // Same scheme with a wider swing, from 19900 to 22799. The value climbs by 53 a day and drops
    // back when the product passes 2900: k = 54 gives 22762 and k = 55 gives 19915.
    w.num(KURS, 19900 + (k * 53) % 2900, 3);
    // True for a few USD records only. The multiples of 50 that fall on a weekday are 0, 50, 200,
    // 250, 300 and 350; days 100 and 150 are a Saturday and a Sunday, which the loop has already
    // skipped.
    w.logic(RUCNE, k % 50 == 0);
    w.end();
  }
  w.finish(c.res);
}

// Rates of the old years as well, for the VAT-rate rule of the new one.
void write_ccenik(const Ctx& c) {
  // The rates 21 and 15 are those in DSD2 and DSD1 of the DOD row, and 20 and 14 those in DSD2a
  // and DSD1a. The item at 10 matches none of the four, so it covers a rate that the company's
  // settings do not hold.
  TableWriter w(c.dir, "CCENIK");
  struct P { const char* nar; const char* jm; int saz; double cena; int64_t ucet; };
  const P items[] = {{"Zednické práce", "hod", 21, 450, 60200000},  {"Projektová dokumentace", "ks", 21, 15000, 60200100},
                     {"Doprava materiálu", "km", 21, 32, 60200000}, {"Stavební práce - bytová výstavba", "m2", 15, 2800, 60200000},
                     {"Nájem lešení", "den", 20, 120, 60200000},    {"Drobný materiál", "ks", 14, 25, 60200000},
                     {"Odborná literatura", "ks", 10, 390, 60200000}, {"Záloha", "", 0, 0, 32400000}};
  // Item numbers follow the position in the array, 1 to 8. Inserting an item in the middle
  // renumbers those after it; adding one at the end leaves the existing numbers alone.
  int n = 1;
  // CZALOHA is derived from the rate: an item with rate 0 is marked as an advance, which here is
  // just the last one. A zero-rated item of another kind would be marked too, so it would need a
  // field of its own in the struct.
  for (const P& p : items)
    w.row({{"CCIS", N(n++)}, {"CNAR", C(p.nar)}, {"CJME", C(p.jm)}, {"CSAZ", N(p.saz)}, {"CCEN", N(p.cena)},
           {"CUCET", N(double(p.ucet))}, {"CSTR", N(2)}, {"CZALOHA", L(p.saz == 0)}});
  w.finish(c.res);
}

// One record per partner, in list order. The partner's number is its index plus one, and
// write_fa_poc relies on that when it fills CFMFA. Optional fields are spread by remainders of the
// index, so the same partner list always gives the same mix of filled and unfilled ones.
void write_afm(const Ctx& c) {
  TableWriter w(c.dir, "AFM");
  // Fetched once ahead of the loop and not per record, since the number of partners can be large.
  int FCIS = w.f("FCIS"), FNA1 = w.f("FNA1"), FULI = w.f("FULI"), FOBE = w.f("FOBE"), FPSC = w.f("FPSC"),
      FZEME = w.f("FZEME"), FICO = w.f("FICO"), FDIC = w.f("FDIC"), FUCT = w.f("FUCT"), FSPL = w.f("FSPL"),
      FDPH = w.f("FDPH"), FEMAIL1 = w.f("FEMAIL1"), PL_UCET = w.f("PL_UCET"), ID_ODBYT = w.f("ID_ODBYT"),
      FUCT2 = w.f("FUCT2"), FPOZN = w.f("FPOZN"), FJME = w.f("FJME");
  for (uint32_t i = 0; i < c.partners.size(); ++i) {
    const Partner& p = c.partners[i];
    w.begin();
    // Numbers start at 1. ID_ODBYT further down is this number plus 1000, so partner 1 has 1001,
    // and the e-mail address carries the same number as FCIS.
    w.num(FCIS, int64_t(i) + 1);
    w.text(FNA1, p.name);
    w.text(FULI, p.street);
    w.text(FOBE, p.city);
    w.num(FPSC, p.psc);
    w.text(FZEME, "Česká republika");
    w.num(FICO, p.ico);
    w.text(FDIC, p.dic);
    w.text(FUCT, p.account);
    // Every seventh partner gets a second account, starting with partner 4 (index 3), then 11 and
    // 18. Adding 1000 keeps the argument clear of the values 700 to 702 and 900 that the invoice
    // writers pass to the same function.
    if (i % 7 == 3) w.text(FUCT2, old_account(i + 1000));
    // Takes the same account as FUCT, also for partners that have a second one in FUCT2.
    w.text(PL_UCET, p.account);
    w.num(FSPL, 14);
    w.logic(FDPH, true);
    w.text(FJME, pick(kSurnames, i * 3));
    w.text(FEMAIL1, "info@firma" + std::to_string(i + 1) + ".cz");
    w.num(ID_ODBYT, int64_t(i) + 1001);
    // Partners 6, 17, 28 and so on get the note; for the rest the field is not set at all.
    if (i % 11 == 5) w.memo(FPOZN, "Platí se zpožděním, upomínat.");
    // Hits partners 37, 74, 111 and so on, which makes ten in a list of 400 and none in a list
    // shorter than 37. The record has been filled like any other, and the mark has to come before
    // end closes it.
    if (i % 37 == 36) w.del();
    w.end();
  }
  w.finish(c.res);
}

// A single invoice template. Its amounts have to agree: CASFA 12100 is the base 10000 in CASFA2
// plus 21 % tax, 2100, in DANFA2. An empty partner list is allowed here and leaves the name blank,
// unlike in write_fa_poc and write_entered.
void write_fa_vzory(const Ctx& c) {
  TableWriter w(c.dir, "FA_VZORY");
  w.row({{"NAZEV", C("Nájem lešení - měsíční")}, {"DRUFA", C("OF")}, {"SMEFA", C("O")}, {"CASFA", N(12100)},
         {"AD1FA", C(c.partners.empty() ? "" : c.partners[0].name)}, {"AD2FA", C("Nájem lešení")},
         {"UCTFA", C("123456-789/0600")}, {"ANUFA", N(31100000)}, {"CASFA2", N(10000)}, {"DANFA2", N(2100)},
         {"DDDFA", C("PZ")}});
  w.finish(c.res);
}

// Opening balances of the ledger of open invoices.
void write_fa_poc(const Ctx& c) {
  TableWriter w(c.dir, "FA_POC");
  // Three invoices: the middle one is received (DF, side D, account 32100000), the other two are
  // issued (OF, side O, account 31100000). The tests on k == 1 must stay in step, or a row would
  // mix the two kinds.
  for (int k = 0; k < 3; ++k) {
    // Takes partners 0, 5 and 10, wrapping round when the list is shorter. The list must not be
    // empty, since the remainder would then divide by zero.
    const Partner& p = c.partners[size_t(k * 5) % c.partners.size()];
    // CASFA and ZBYFA get the same figure, 15125, 16125 and 17125 in turn, as fits invoices still
    // open in full. CFMFA is k * 5 + 1, that is 1, 6 and 11, which equals the FCIS of the chosen
    // partner as long as the list has at least 11 entries and the index does not wrap.
    w.row({{"ID", C(doc_id(k == 1 ? 'D' : 'O', 9000000 + uint32_t(k)))}, {"OBDFA", N(201401)},
           {"SBOFA", N(k + 1)}, {"DRUFA", C(k == 1 ? "DF" : "OF")}, {"SMEFA", C(k == 1 ? "D" : "O")},
           {"CISFA", N(2131000400 + k)}, {"CASFA", N(15125 + 1000 * k)}, {"ZBYFA", N(15125 + 1000 * k)},
           {"DATFA", D(2014, 1, 10)}, {"AD1FA", C(p.name)}, {"UCTFA", C(old_account(uint32_t(700 + k)))},
           {"ZUCFA", L(true)}, {"ANUFA", N(k == 1 ? 32100000 : 31100000)}, {"CFMFA", N(k * 5 + 1)}});
  }
  w.finish(c.res);
}

// Invoices being entered by hand or imported (`table`), with their
// postings (`postings`).
void write_entered(const Ctx& c, const char* table, const char* postings) {
  // Copied into a string so that the comparisons below look at the text and not at the pointers.
  const std::string name = table;
  // Decides the whole direction of the invoice: series, tax document, accounts and the sides of
  // the postings. Only FAKTURYD counts as received; any other table name is treated as issued.
  const bool received = name == "FAKTURYD";
  // Both tables are open at once, because each pass of the loop adds one invoice to the first and
  // its three postings to the second.
  TableWriter w(c.dir, table);
  TableWriter dw(c.dir, postings);
  const int rows = name == "FAKTURYN" ? 1 : 2;
  for (int k = 0; k < rows; ++k) {
    // Issued invoices take partners 0 and 3, received ones 1 and 4, so the two kinds do not share
    // a partner unless a short list makes the index wrap. As in write_fa_poc, the list must have
    // at least one entry.
    const Partner& p = c.partners[size_t(k * 3 + (received ? 1 : 0)) % c.partners.size()];
    // This code ties an invoice to its postings: it goes into KODFA here and into KODDO on all
    // three postings. It is unique only within one pair of tables, since FAKTURYR and FAKTURYN
    // both begin with KR14120001.
    std::string kod = std::string(received ? "KD" : "KR") + std::to_string(14120001 + k);
    // The first invoice has base 10000 and tax 2100, together 12100; the second 12500 and 2625,
    // together 15125. The postings reuse these variables, so the invoice and its postings cannot
    // drift apart.
    double base = 10000 + 2500 * k, vat = base * 0.21;

    // The invoice numbers are computed as int. 2141009001 is still below the limit of 2147483647,
    // but a noticeably larger start would need a wider type. The first row uses an account in the
    // old form and the second the partner's own, so a table with two rows shows both.
    w.row({{"ID", C("")}, {"OBDFA", N(201412)}, {"SBOFA", N(k + 1)}, {"DRUFA", C(received ? "DF" : "OF")},
           {"NAZDFA", C(received ? "Přijaté faktury" : "Vydané faktury")}, {"SMEFA", C(received ? "D" : "O")},
           {"CISFA", N(received ? 88001234 + k : 2141009001 + k)}, {"CASFA", N(base + vat)},
           {"PRIFA", D(2014, 12, 29)}, {"DATFA", D(2015, 1, 12)}, {"DUZPFA", D(2014, 12, 29)},
           {"AD1FA", C(p.name)}, {"AD2FA", C(pick(kPurposes, uint32_t(k)))},
           {"UCTFA", C(k == 0 ? old_account(uint32_t(900 + k)) : p.account)},
           {"ANUFA", N(received ? 32100000 : 31100000)}, {"STRFA", N(2)}, {"CFMFA", N(k * 3 + 1)},
           {"ICOFA", N(double(p.ico))}, {"DDDFA", C(received ? "NZ" : "PZ")}, {"CASFA2", N(base)},
           {"DANFA2", N(vat)}, {"DIC", C(p.dic)}, {"KODFA", C(kod)}, {"ZRUFA", L(false)}, {"ZUCFA", L(false)}});
    // The total goes on one side and the two parts below on the other, so each invoice balances.
    // Issued: 12100 in MD on 31100000 against 10000 and 2100 in DAL. Received: 12100 in DAL on
    // 32100000 against the same parts in MD. The three choices of side must be changed together.
    dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 32100000 : 31100000)},
            {"STR", N(2)}, {received ? "DAL" : "MD", N(base + vat)}, {"POZN", C(p.name)}, {"KODDO", C(kod)}});
    // The amount without tax, on the side opposite the total: costs 50100000 for a received
    // invoice, revenue 60200000 for an issued one.
    dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 50100000 : 60200000)},
            {"STR", N(2)}, {received ? "MD" : "DAL", N(base)}, {"POZN", C(p.name)}, {"KODDO", C(kod)}});
    // The tax part, on the same side as the base. Received invoices use the input account 34312100
    // and issued ones the output account 34322100, both the 21 % accounts, in line with the factor
    // 0.21 above.
    dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 34312100 : 34322100)},
            {"STR", N(2)}, {received ? "MD" : "DAL", N(vat)}, {"POZN", C("DPH")}, {"KODDO", C(kod)}});
  }
  w.finish(c.res);
  dw.finish(c.res);
}
// These three wrappers fix the table names so that the function fits the pointer in Part, which
// takes nothing but the context. Each invoice table must be paired with its own postings table.
void write_fakturyr(const Ctx& c) { write_entered(c, "FAKTURYR", "DOKLFR"); }
void write_fakturyd(const Ctx& c) { write_entered(c, "FAKTURYD", "DOKLFD"); }
void write_fakturyn(const Ctx& c) { write_entered(c, "FAKTURYN", "DOKLFN"); }

// The code lists in the order they are written: a table of rows or a
// writer of its own.
struct Part {
  // Exactly one of the two members should be set. If rows is set it wins and write is ignored; if
  // both are null, write_code_lists would call a null pointer.
  const char* rows;
  void (*write)(const Ctx&);
};
// The order here is the order of writing. Each name must match a table in literals(), or the run
// stops with an exception. The user, program and company tables are absent because write_settings
// and write_company write them.
const Part kCodeLists[] = {
    {nullptr, write_syucty}, {nullptr, write_anucty}, {"STR", nullptr}, {"UZAKAZ", nullptr},
    {"POKL", nullptr}, {"UCTYB", nullptr}, {"DRUFAKT", nullptr}, {"MENY", nullptr},
    {nullptr, write_kursy}, {nullptr, write_ccenik}, {"DANDOK", nullptr}, {"DRUDOKL", nullptr},
    {"MRCESTY", nullptr}, {nullptr, write_afm}, {"PREDKB", nullptr}, {"FAKTVZ", nullptr},
    {nullptr, write_fa_vzory}, {"UHRADYK", nullptr}, {"UHRADYO", nullptr}, {nullptr, write_fakturyr},
    {nullptr, write_fakturyd}, {nullptr, write_fakturyn}, {nullptr, write_fa_poc}, {"NAST_VF", nullptr},
    {"NASTIMP", nullptr}, {"FILTRY", nullptr}, {"CFG_FORM", nullptr}, {"OST_AKCE", nullptr},
    {"BLOKYPOH", nullptr}, {"VYSL1", nullptr}, {"ROZV1", nullptr},
};

}  // namespace

// Kept apart from the code lists and given its own folder argument, so the caller can place these
// three tables elsewhere than the company's data.
void write_settings(const std::string& dir, DemoResult* res) {
  for (const char* t : {"UZIVATEL", "PRG_NAST", "FIRMY"}) write_literal(dir, t, res);
}

void write_company(const std::string& dir, DemoResult* res) {
  for (const char* t : {"DOD", "DODF", "DODN", "DOD_XML", "UDOD"}) write_literal(dir, t, res);
}

// The partner list must not be empty, because several writers pick partners by remainder. Its
// order matters as well: a partner's number in AFM is its position, so other data that refers to
// partners by number needs the same list in the same order.
void write_code_lists(const std::string& dir, const std::vector<Partner>& partners, DemoResult* res) {
  // Refers to the arguments without copying them, which holds because the writers finish before
  // this function returns.
  const Ctx c{dir, partners, res};
  for (const Part& p : kCodeLists) {
    // Named rows are looked up in literals(); an entry without a name runs its own writer. An
    // exception from either ends the loop and leaves the remaining tables unwritten.
    if (p.rows) write_literal(dir, p.rows, res);
    else p.write(c);
  }
}

}  // namespace ym::demo
