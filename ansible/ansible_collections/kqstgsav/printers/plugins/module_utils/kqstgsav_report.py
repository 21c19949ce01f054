# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

"""What the modules read from kqstgsav's --json objects, in one place.

Every key a module takes from the program's output is read here and handed
on under the collection's own names, so that a renamed key of the program
(for example a backup's firmware version, once `id_a`) is one edit here and
the modules and their documented results stay as they are.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json


def _first(obj, *keys):
    """The value of the first of `keys` that `obj` holds (None if none)."""
    for key in keys:
        if key in obj:
            return obj[key]
    return None


def status(report):
    """(exit code, message, cause) of any result object."""
    return report.get('exit_code'), report.get('message'), report.get('cause')


def timing(report):
    """(elapsed_ms, waited_ms) of a backup's or restore's result: its whole
    time and the part that went on the printer's mandated waits."""
    return report.get('elapsed_ms'), report.get('waited_ms')


def file_facts(obj):
    """A backup file's facts, from `kqstgsav info --json` or a backup's `file`
    object: the object as given, with the identities also under
    `firmware` and `information` and the logo and settings fields read
    through the same names everywhere."""
    obj = dict(obj or {})
    obj['firmware'] = _first(obj, 'firmware', 'id_a')
    obj['information'] = _first(obj, 'information', 'id_e')
    obj['logo_kind'] = obj.get('logo_kind') or 0
    obj['logo_size'] = obj.get('logo_size') or 0
    obj['commands'] = [dict(name=c.get('name'), value=c.get('value'))
                       for c in obj.get('commands') or []]
    return obj


def backup_file(report):
    """The facts of the file that a backup wrote."""
    return file_facts(report.get('file'))


FACT_KEYS = ('port', 'model', 'firmware', 'serial', 'information', 'settings_digest',
             'settings_count')


def printer_facts(report):
    """A printer's facts from `kqstgsav facts --json`."""
    return dict(port=report.get('port'), model=report.get('model'),
                firmware=_first(report, 'firmware', 'id_a'), serial=report.get('serial'),
                information=_first(report, 'information', 'id_e'),
                settings_digest=report.get('settings_digest'),
                settings_count=report.get('settings_count'))


def differences(entries, printer_key='printer', file_key='file'):
    """Setting differences as [{name, printer, file}], from a list whose
    entries name the two sides `printer_key` and `file_key` (a comparison of
    two files gives `left` and `right`; a restore and a printer's comparison
    `printer` and `file`)."""
    out = []
    for entry in entries or []:
        out.append(dict(name=entry.get('name'), printer=entry.get(printer_key),
                        file=entry.get(file_key)))
    return out


def port_differences(report):
    """The differences of `kqstgsav diff --port PORT FILE --json`, whose
    entries name the sides `printer` and `file` (or, as older versions give
    them, `left`, the printer, and `right`, the file)."""
    entries = report.get('differences') or []
    if any('printer' in e or 'file' in e for e in entries):
        return differences(entries)
    return differences(entries, 'left', 'right')


def value_text(value):
    """A setting's value as one line of text, as kqstgsav's text output shows
    it: a text as it is, or within quotes where it is a part of several; a
    value of several parts (a list) its parts separated by spaces."""
    if isinstance(value, list):
        return ' '.join('"%s"' % v if isinstance(v, str) else value_text(v) for v in value)
    if isinstance(value, bool) or value is None:
        return json.dumps(value)
    return '%s' % (value,)


def file_differences(report, old_side='left', new_side='right'):
    """The differences of `kqstgsav diff OLD NEW --json` as [{name, file,
    printer}]: `file` the old file's value, `printer` the new backup's."""
    return differences(report.get('differences'), new_side, old_side)


def settable(diffs):
    """The differences that a restore acts on: both sides hold the setting (a
    setting the printer does not report cannot be set by any restore, and
    one the file lacks is left as it is)."""
    return [d for d in diffs if d['printer'] is not None and d['file'] is not None]


def restore_outcome(report):
    """What a restore reported: changed, outcome, differences, message,
    exit_code, elapsed_ms, waited_ms and, with --verify, verify."""
    changed = report.get('changed')
    outcome = report.get('outcome')
    if not isinstance(changed, bool):
        # An unconditional restore always writes.
        changed = (outcome or 'restored') != 'unchanged'
    out = dict(changed=changed, outcome=outcome or ('restored' if changed else 'unchanged'),
               differences=differences(report.get('differences')),
               message=report.get('message'), exit_code=report.get('exit_code', 0),
               elapsed_ms=timing(report)[0], waited_ms=timing(report)[1])
    if 'verify' in report:
        out['verify'] = report['verify']
    return out


def found_none(rc, report):
    """Whether a discovery that exited with `rc` ran its scan and found no
    printer of our model (kqstgsav exits 6 for that, cause `unreachable`,
    with the printers it did find), rather than failing."""
    return (rc == 6 and report.get('cause') == 'unreachable'
            and isinstance(report.get('printers'), list))


def discovered(report):
    """The printers `kqstgsav discover --json` found."""
    out = []
    for p in report.get('printers') or []:
        out.append(dict(name=p.get('name'), port=p.get('port'), address=p.get('address'),
                        model=p.get('model'), firmware=_first(p, 'firmware', 'id_a'),
                        serial=p.get('serial'), supported=bool(p.get('supported'))))
    return out


def fleet_printers(report):
    """Each printer of a `kqstgsav fleet ACTION --json` report, in inventory
    order: name, port, file, ok, exit_code, message, cause, step,
    elapsed_ms, waited_ms, interrupted; for a restore also changed, outcome
    and differences, for a comparison equal and differences."""
    out = []
    for p in report.get('printers') or []:
        entry = dict(name=p.get('name'), port=p.get('port'), file=p.get('file'),
                     ok=bool(p.get('ok')), exit_code=p.get('exit_code'),
                     message=p.get('message'), cause=p.get('cause'), step=p.get('step'),
                     elapsed_ms=p.get('elapsed_ms'), waited_ms=p.get('waited_ms'),
                     interrupted=bool(p.get('interrupted')))
        if 'changed' in p or 'outcome' in p:
            entry.update(changed=p.get('changed'), outcome=p.get('outcome'))
        if 'equal' in p:
            entry['equal'] = p.get('equal')
        entry['differences'] = differences(p.get('differences'))
        if 'verify' in p:
            entry['verify'] = p['verify']
        out.append(entry)
    return out
