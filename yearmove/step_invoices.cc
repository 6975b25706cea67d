// The invoice step: the invoices (FAKTURY) of the new periods and those
// left open, their side tables and their journal lines.
#include "yearmove/documents.h"
#include "yearmove/steps.h"

namespace ym {

using namespace doc;

// Rebuilds FAKTURY of the new year from two sources: the previous year's rows that still matter
// and the new year's own rows, which are set aside in a work file before the table is emptied.
// Both pass through the same settle step, which fixes balances, fills blank IDs and records each
// invoice's key in KODYP. The journal lines follow while that key table is open, and the side
// tables are copied last, after it is closed.
bool step_invoices(Run& run) {
  Ctx c(run);
  if (!c.start("FAKTURY", "FAKTURY")) return false;
  bool ok = guarded(c, "FAKTURY", [&] {
    bool hide = c.hide_deleted();
    xb::WorkArea& stary = c.area("STARY");
    xb::WorkArea& novy = c.area("NOVY");
    const xb::Table& st = stary.table();
    {
      xb::Column zuc(st, "ZUCFA"), obd(st, "OBDFA");
      bool unbooked = false;
      // Looks for live invoices of earlier periods not marked as booked. Finding one only shows a
      // message; the step goes on.
      xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
        if (!zuc.flag(rec) && whole(obd.num(rec)) < c.nobdobi) unbooked = true;
      });
      if (unbooked) {
        const std::string text = "Ve fakturách jsou nezaúčtované faktury !";
        run.qb.mb(text, ui::kIconStop, "");
      }
    }
    // Counted before the table is emptied, because the report later needs the number of rows it
    // held.
    uint64_t own_read = 0;
    xb::scan_records(novy.table(), hide, [&](const char*, uint32_t) { ++own_read; });
    std::string path = c.work_file("fakt20");
    xb::Column n_obd0(novy.table(), "OBDFA"), n_id0(novy.table(), "ID");
    // Invoices an earlier run carried come again from the previous year.
    CarriedRows* earlier = run.earlier;
    if (run.carried) run.carried->mark("FAKTURY");
    uint64_t replaced = 0;
    // Keeps rows of the new periods, except those an earlier run carried. These are counted in
    // replaced and left out, since they arrive again from the previous year and would otherwise
    // stand twice.
    uint32_t own = write_aside(novy, path, hide, [&](const char* rec) {
      if (whole(n_obd0.num(rec)) < c.nobdobi) return false;
      if (earlier && !n_id0.blank(rec) && earlier->has("FAKTURY", n_id0.text(rec))) return ++replaced, false;
      return true;
    });
    xb::Table& nt = empty_novy(c, novy, path);

    xb::Column s_zru(st, "ZRUFA"), s_zby(st, "ZBYFA"), s_obd(st, "OBDFA"), s_prz(st, "DDPRIZ"), s_ddo(st, "DDOBDFA");
    xb::Column s_sme(st, "SMEFA"), s_cas(st, "CASFA"), s_dob(st, "DOBROPIS");
    xb::Column n_id(nt, "ID"), n_obd(nt, "OBDFA"), n_sbo(nt, "SBOFA"), n_dru(nt, "DRUFA"), n_sme(nt, "SMEFA");
    xb::Column n_cas(nt, "CASFA"), n_casm(nt, "CASMFA"), n_zby(nt, "ZBYFA"), n_zbym(nt, "ZBYFAM"), n_zru(nt, "ZRUFA");
    xb::Column n_zuc(nt, "ZUCFA"), n_zbyr(nt, "ZBYFAR"), n_zbyrm(nt, "ZBYFARM");
    KeyTable& keys = docs(run).kodyp;
    uint64_t new_ids = 0, documents = 0, open_now = 0;
    // The bank-account conversion at the end finds the rows written here done.
    const AccountFields accounts("FAKTURY", nt);
    uint64_t converted = 0;
    // Step 8 on one row of NOVY; carried: a row of the previous year.
    std::string key;
    // Completes a row in the output buffer before it is committed. The account conversion comes
    // first, then balances, then the key and ID.
    auto settle = [&](char* out, bool carried) {
      converted += accounts.apply(nt, out);
      // With 202401 as first period, a row of 202402 with CASFA 1000 and ZBYFA 400 is reset to a
      // balance of 1000. A row of 202311 keeps its 400, copied to ZBYFAR, and is marked booked.
      if (whole(n_obd.num(out)) >= c.nobdobi) {
        n_zby.set(out, xb::Value::Number(n_cas.num(out)));
        n_zbym.set(out, xb::Value::Number(n_casm.num(out)));
        n_zru.set(out, xb::Value::Logical(false));
      } else {
        n_zuc.set(out, xb::Value::Logical(true));
        n_zbyr.set(out, n_zby.value(out));
        n_zbyrm.set(out, n_zbym.value(out));
        ++open_now;
      }
      // The key joins FD or FO, the period, DRUFA and SBOFA. It is built from the output row, so
      // it matches the values stored in the new table.
      bool received = n_sme.is(out, "D");
      key.assign(received ? "FD" : "FO");
      put_number(key, whole(n_obd.num(out)), 6, true);
      key += code_part(n_dru.text(out), 2);
      put_number(key, whole(n_sbo.num(out)), 6, false);
      bool given = false;
      // An ID already present is left untouched. Reusing the one from an earlier run keeps an
      // invoice's ID the same when the step is repeated.
      if (n_id.there() && n_id.blank(out)) {
        // A carried invoice gets the ID an earlier run gave it, else a new one.
        const std::string* before = carried && earlier ? earlier->id_for_key("FAKTURY", key) : nullptr;
        n_id.set(out, xb::Value::Char(before ? *before : new_id(received ? 'D' : 'O')));
        given = true;
        ++new_ids;
      }
      keys.add(key, n_id.text(out));
      // The key is recorded only for an ID given here; a later run needs it to find that ID again,
      // as the source row has none.
      if (carried && run.carried) run.carried->add("FAKTURY", n_id.text(out), given ? key : std::string());
      ++documents;
    };

    uint64_t read = 0, carried = 0;
    {
      xb::RecordMapper mapper(nt, st);
      Bulk bulk(nt);
      RowProgress progress(run.qb.ui(), "FAKTURY", st.record_count());
      xb::scan_records(st, hide, [&](const char* rec, uint32_t) {
        ++read;
        progress.tick();
        // Any one of four grounds is enough: an open balance without ZRUFA, a new period, DDPRIZ
        // of at least 1 with DDOBDFA in a new period, or an issued invoice with a negative amount
        // and DOBROPIS 1. So a settled invoice of 202312 is still taken when its DDOBDFA is 202401
        // and DDPRIZ is 1.
        bool take = (!s_zru.flag(rec) && s_zby.num(rec) != 0) || whole(s_obd.num(rec)) >= c.nobdobi ||
                    (s_prz.num(rec) >= 1 && whole(s_ddo.num(rec)) >= c.nobdobi) ||
                    (s_sme.is(rec, "O") && s_cas.num(rec) < 0 && whole(s_dob.num(rec)) == 1);
        if (!take) return;
        char* out = bulk.next();
        mapper.map(rec, out);
        // The first byte of a record is its deletion mark; a space makes the row live.
        out[0] = ' ';
        settle(out, true);
        bulk.commit();
        ++carried;
      });
      bulk.finish();
    }
    uint32_t back = 0;
    {
      // The kept rows of the new year follow, through the same step.
      xb::OpenOptions o;
      o.read_only = true;
      auto kept = xb::Table::open(path, o);
      xb::RecordMapper mapper(nt, *kept);
      Bulk bulk(nt);
      // The work file holds only rows chosen above, so no deletion filter is needed.
      xb::scan_records(*kept, false, [&](const char* rec, uint32_t) {
        char* out = bulk.next();
        mapper.map(rec, out);
        out[0] = ' ';
        settle(out, false);
        bulk.commit();
        ++back;
      });
      bulk.finish();
    }
    refilled(c, novy);
    c.close_pair();
    run.report.table(std::string("FAKTURY"), read, carried, read - carried);
    // The last figure is the rows not kept, which includes those counted in replaced.
    run.report.table(Say("%1 (nový rok)", {std::string("FAKTURY")}), own_read, back, own_read - own);
    if (replaced) run.report.count("faktury převedené už dříve, znovu", replaced);
    run.report.count("faktury převedené", carried);
    run.report.carried("faktury", carried);
    run.report.count("faktury dřívějších období ponechané otevřené", open_now);
    run.report.count("faktury s novým ID", new_ids);
    if (converted) run.report.count(Say("%1: účty převedené při přenosu", {std::string("FAKTURY")}), converted);
    run.report.rewritten("FAKTURY");
    return journal_step(c, 'F', false, "ve fakturách", "Počet chyb při doplnění ID v zaúčtování ve fakturách ");
  });
  if (!ok) return false;
  // The side tables; the first copy closes every table, KODYP with them.
  docs(run).kodyp.close();
  for (const char* t : invoice_side_tables()) xappe(run, t, false);
  return true;
}

// Built once on first use and shared by reference, so callers may hold on to it.
const std::vector<const char*>& invoice_side_tables() {
  static const std::vector<const char*> list = {"FAKTURYR", "DOKLFR", "PDP_FR", "FAKTURYD", "DOKLFD",
                                                "PDP_FD",   "FAKTURYN", "DOKLFN", "PDP_FN"};
  return list;
}

}  // namespace ym
