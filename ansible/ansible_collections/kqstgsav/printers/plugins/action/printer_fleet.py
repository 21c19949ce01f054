# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

"""The controller's side of printer_fleet: a backup file given as `src` on
the control node goes into the task's temporary folder on the managed host,
and the module reads it there as `path`. That folder is removed when the
task ends, in check mode as in a run, so nothing is left on the host."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleAction, AnsibleActionFail, AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        module_args = self._task.args.copy()
        source = module_args.pop('src', None)
        try:
            if source is not None:
                if module_args.get('path'):
                    raise AnsibleActionFail('parameters are mutually exclusive: src, path')
                try:
                    source = self._loader.get_real_file(self._find_needle('files', source))
                except AnsibleError as e:
                    raise AnsibleActionFail(to_text(e))
                if self._connection._shell.tmpdir is None:
                    self._make_tmp_path()
                staged = self._connection._shell.join_path(self._connection._shell.tmpdir,
                                                           'template.BAK')
                self._transfer_file(source, staged)
                self._fixup_perms2((self._connection._shell.tmpdir, staged))
                module_args['path'] = staged
            result.update(self._execute_module(module_name='kqstgsav.printers.printer_fleet',
                                               module_args=module_args, task_vars=task_vars))
        except AnsibleAction as e:
            result.update(e.result)
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
