"""Shared fixtures of the module tests: a stand-in kqstgsav, a way to run a
module in-process as Ansible runs it, and small backup files."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import struct
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder that holds ansible_collections/, as ANSIBLE_COLLECTIONS_PATH names it.
COLLECTIONS_ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..', '..'))
if COLLECTIONS_ROOT not in sys.path:
    sys.path.insert(0, COLLECTIONS_ROOT)

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common.text.converters import to_bytes  # noqa: E402


class FakeKqstgsav:
    """The stand-in program and its scenario (see fake_kqstgsav.py)."""

    def __init__(self, folder):
        self.folder = folder
        # A program of its own, as the modules run kqstgsav: this interpreter
        # with fake_kqstgsav.py.
        self.executable = os.path.join(folder, 'kqstgsav')
        with open(self.executable, 'w') as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n'
                    % (sys.executable, os.path.join(HERE, 'fake_kqstgsav.py')))
        os.chmod(self.executable, 0o755)
        self.scenario = {}
        self.write()

    def respond(self, command, *answers):
        """Answers for `command`, one per call, the last repeated."""
        self.scenario[command] = list(answers)
        self.write()

    def write(self):
        with open(os.path.join(self.folder, 'scenario.json'), 'w') as f:
            json.dump(self.scenario, f)

    def calls(self, command=None):
        """The argument lists the program was run with, optionally only those
        beginning with `command` ("restore", "fleet diff")."""
        path = os.path.join(self.folder, 'calls.jsonl')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            calls = [json.loads(line) for line in f]
        if command is None:
            return calls
        words = command.split()
        return [c for c in calls if c[:len(words)] == words]


@pytest.fixture
def fake(tmp_path, monkeypatch):
    folder = tmp_path / 'fake'
    folder.mkdir()
    monkeypatch.setenv('FAKE_KQSTGSAV_DIR', str(folder))
    return FakeKqstgsav(str(folder))


@pytest.fixture
def run_module(tmp_path, capsys):
    """run_module(module, args, check=False, diff=False) -> result dict.

    Runs the module's main() as Ansible would on the managed host and returns
    the JSON it printed; a failed module has result['failed'] true.
    """
    module_tmp = tmp_path / 'module-tmp'

    def run(module, args, check=False, diff=False):
        module_tmp.mkdir(exist_ok=True)
        full = dict(args)
        full.update(_ansible_check_mode=check, _ansible_diff=diff,
                    _ansible_tmpdir=str(module_tmp), _ansible_remote_tmp=str(module_tmp),
                    _ansible_keep_remote_files=True)
        basic._ANSIBLE_ARGS = to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': full}))
        capsys.readouterr()
        with pytest.raises(SystemExit):
            module.main()
        out = capsys.readouterr().out
        basic._ANSIBLE_ARGS = None
        return json.loads(out)

    return run


def make_backup(settings=b'', logo=b''):
    """The bytes of a small backup file: the header fields that matter here
    (header size, logo kind and size, settings flag and size), then the logo
    block (the delete-graphics command and the logo file) and the settings."""
    logo_block = b'\x1d\x28\x4c\x05\x00\x30\x41\x43\x4c\x52' + logo if logo else b''
    header = bytearray(256)
    struct.pack_into('<HB', header, 0, 256, 1)
    header[4:12] = b'KQ-v42\r\n'
    header[0x78] = 1 if logo else 0
    header[0x79] = 1 if settings else 0
    struct.pack_into('<II', header, 0x7c, len(logo_block), len(settings))
    return bytes(header) + logo_block + settings


@pytest.fixture
def backup_file(tmp_path):
    """backup_file(name, settings=b'', logo=b'') -> path of a new backup file."""
    folder = tmp_path / 'files'
    folder.mkdir(exist_ok=True)

    def make(name, settings=b'', logo=b''):
        path = folder / name
        path.write_bytes(make_backup(settings, logo))
        return str(path)

    return make
