# A report builder of the kind users keep in their library.
import csv
import json
import os
import re
from datetime import datetime, timedelta
from pathlib import Path

def summarise_1(rows, column='amount', limit=1):
    """Totals one column of the rows, at most 1 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_2(rows, column='amount', limit=2):
    """Totals one column of the rows, at most 2 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_3(rows, column='amount', limit=3):
    """Totals one column of the rows, at most 3 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_4(rows, column='amount', limit=4):
    """Totals one column of the rows, at most 4 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_5(rows, column='amount', limit=5):
    """Totals one column of the rows, at most 5 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_6(rows, column='amount', limit=6):
    """Totals one column of the rows, at most 6 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_7(rows, column='amount', limit=7):
    """Totals one column of the rows, at most 7 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_8(rows, column='amount', limit=8):
    """Totals one column of the rows, at most 8 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_9(rows, column='amount', limit=9):
    """Totals one column of the rows, at most 9 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_10(rows, column='amount', limit=10):
    """Totals one column of the rows, at most 10 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_11(rows, column='amount', limit=11):
    """Totals one column of the rows, at most 11 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_12(rows, column='amount', limit=12):
    """Totals one column of the rows, at most 12 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_13(rows, column='amount', limit=13):
    """Totals one column of the rows, at most 13 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_14(rows, column='amount', limit=14):
    """Totals one column of the rows, at most 14 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_15(rows, column='amount', limit=15):
    """Totals one column of the rows, at most 15 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_16(rows, column='amount', limit=16):
    """Totals one column of the rows, at most 16 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_17(rows, column='amount', limit=17):
    """Totals one column of the rows, at most 17 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_18(rows, column='amount', limit=18):
    """Totals one column of the rows, at most 18 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_19(rows, column='amount', limit=19):
    """Totals one column of the rows, at most 19 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_20(rows, column='amount', limit=20):
    """Totals one column of the rows, at most 20 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_21(rows, column='amount', limit=21):
    """Totals one column of the rows, at most 21 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_22(rows, column='amount', limit=22):
    """Totals one column of the rows, at most 22 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_23(rows, column='amount', limit=23):
    """Totals one column of the rows, at most 23 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_24(rows, column='amount', limit=24):
    """Totals one column of the rows, at most 24 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_25(rows, column='amount', limit=25):
    """Totals one column of the rows, at most 25 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_26(rows, column='amount', limit=26):
    """Totals one column of the rows, at most 26 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_27(rows, column='amount', limit=27):
    """Totals one column of the rows, at most 27 of them."""
    total = 0
    for row in rows[:limit]:
        value = row.get(column, 0)
        if isinstance(value, str) and re.match(r'^-?\d+$', value):
            value = int(value)
        total += value
    return {'column': column, 'total': total, 'when': datetime.now().isoformat()}

def summarise_28(rows, column='amount', limit=28):
    """Totals one column of the rows, at most 28 of them."""
class Report:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.rows = []

    def load(self, name):
        with open(self.folder / name, newline='', encoding='utf-8') as handle:
            self.rows = list(csv.DictReader(handle))
        return self

    def save(self, name):
        (self.folder / name).write_text(json.dumps(summarise_1(self.rows)))


report = Report(os.getcwd()).load('input.csv')
since = datetime.now() - timedelta(days=7)
print(report.rows[:3], since)
target = os.path.join(report.folder, 'out')

os.path.