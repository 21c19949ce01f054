"""kqstgsav's JSON read through one layer: the identities of a backup file
and a printer read the same under the names kqstgsav gives them now and
under the older ones."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.kqstgsav.printers.plugins.module_utils import (
    kqstgsav_report as report_of,
)

OLD_FILE = {'model': 'KQ-v42', 'id_a': '1.00', 'id_e': '80mm thermal', 'logo_kind': 1,
            'logo_size': 40, 'commands': [{'name': 'memory switch 01', 'value': '01111011'}]}
NEW_FILE = {'model': 'KQ-v42', 'firmware': '1.00', 'information': '80mm thermal',
            'logo_kind': 1, 'logo_size': 40,
            'commands': [{'name': 'memory switch 01', 'value': '01111011'}]}


@pytest.mark.parametrize('read,old,new,keys', [
    (report_of.file_facts, OLD_FILE, NEW_FILE,
     ('model', 'firmware', 'information', 'logo_kind', 'logo_size', 'commands')),
    (report_of.backup_file, {'file': OLD_FILE}, {'file': NEW_FILE},
     ('firmware', 'information', 'logo_kind')),
    (report_of.printer_facts, {'port': 'tcp:a', 'id_a': '1.00', 'id_e': 'x', 'serial': 'S'},
     {'port': 'tcp:a', 'firmware': '1.00', 'information': 'x', 'serial': 'S'},
     ('port', 'firmware', 'information', 'serial')),
])
def test_older_and_newer_key_names_read_the_same(read, old, new, keys):
    a, b = read(old), read(new)
    for key in keys:
        assert a[key] == b[key] and a[key] is not None, key


def test_a_file_without_logo_or_commands_reads_as_empty():
    facts = report_of.file_facts({'model': 'KQ-v42', 'logo_kind': None})
    assert (facts['logo_kind'], facts['logo_size'], facts['commands']) == (0, 0, [])


def test_fleet_entries_keep_what_each_action_reports():
    report = {'printers': [
        {'name': 'a', 'port': 'tcp:a', 'ok': True, 'exit_code': 0, 'changed': True,
         'outcome': 'restored', 'differences': [{'name': 's', 'printer': '1', 'file': '2'}]},
        {'name': 'b', 'port': 'tcp:b', 'ok': True, 'exit_code': 1, 'equal': False},
        {'name': 'c', 'port': 'tcp:c', 'ok': False, 'exit_code': None, 'interrupted': True},
    ]}
    a, b, c = report_of.fleet_printers(report)
    assert (a['changed'], a['outcome'], a['differences']) == (
        True, 'restored', [{'name': 's', 'printer': '1', 'file': '2'}])
    assert 'changed' not in b and b['equal'] is False and b['differences'] == []
    assert (c['ok'], c['exit_code'], c['interrupted']) == (False, None, True)


@pytest.mark.parametrize('value,text', [
    ('00101000', '00101000'),
    ('CUT', 'CUT'),
    (34220, '34220'),
    (['LGO', 12], '"LGO" 12'),
    ([']lUb', '8-SI'], '"]lUb" "8-SI"'),
    # The older text form passes as it is.
    ('"C3$" 155', '"C3$" 155'),
])
def test_values_as_diff_mode_shows_them(value, text):
    assert report_of.value_text(value) == text


@pytest.mark.parametrize('entry', [
    {'name': 'memory switch 05', 'printer': '00101000', 'file': '10000001'},
    {'name': 'memory switch 05', 'left': '00101000', 'right': '10000001'},
])
def test_a_printer_compared_with_a_file_reads_in_either_form(entry):
    assert report_of.port_differences({'differences': [entry]}) == [
        {'name': 'memory switch 05', 'printer': '00101000', 'file': '10000001'}]
