#!/usr/bin/python3
"""Reads an export back with a second program and prints its rows, one line
each, cells separated by "|": the XLS by xlrd, the CSV by the csv module, the
HTML by html.parser, the XML by ElementTree after xmllint has validated it
against its schema (exit 3 when it does not)."""
import csv
import html.parser
import subprocess
import sys
import xml.etree.ElementTree as ET


def cell_text(v):
    if isinstance(v, float):
        return ("%.4f" % v).rstrip("0").rstrip(".")
    return str(v)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rows = []
    if kind == "xls":
        import xlrd
        book = xlrd.open_workbook(path)
        sh = book.sheet_by_index(0)
        for r in range(sh.nrows):
            rows.append([cell_text(sh.cell_value(r, c)) for c in range(sh.ncols)])
    elif kind == "csv":
        with open(path, newline="", encoding="utf-8") as f:
            rows = [r for r in csv.reader(f)]
    elif kind == "htm":
        class P(html.parser.HTMLParser):
            def __init__(self):
                super().__init__()
                self.rows, self.cell, self.title = [], None, ""
                self.in_title = False

            def handle_starttag(self, tag, attrs):
                if tag == "tr":
                    self.rows.append([])
                elif tag in ("td", "th"):
                    self.cell = ""
                elif tag == "title":
                    self.in_title = True

            def handle_endtag(self, tag):
                if tag in ("td", "th"):
                    self.rows[-1].append(self.cell)
                    self.cell = None
                elif tag == "title":
                    self.in_title = False

            def handle_data(self, data):
                if self.cell is not None:
                    self.cell += data
                elif self.in_title:
                    self.title += data

        p = P()
        with open(path, encoding="utf-8") as f:
            p.feed(f.read())
        print("title:" + p.title)
        rows = p.rows
    elif kind == "xml":
        xsd = path[:-4] + ".xsd"
        r = subprocess.run(["xmllint", "--noout", "--schema", xsd, path], capture_output=True, text=True)
        if r.returncode != 0:
            sys.stderr.write(r.stderr)
            sys.exit(3)
        root = ET.parse(path).getroot()
        for row in root:
            rows.append([child.tag + "=" + (child.text or "") for child in row])
    for r in rows:
        print("|".join(r))


main()
