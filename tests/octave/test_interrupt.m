function test_interrupt(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% Ctrl-C, as a user at a prompt meets it: a child octave-cli runs a solve of
% many seconds, gets SIGINT a second or two in (sent to its whole process
% group, as a terminal sends it, so parallel workers get it too), and must
% report Octave's own interrupt: no error line, try/catch does not see it,
% the unwind_protect cleanup runs, the next command runs and the modules
% work. Workers must stop (no CPU used after the interrupt) and nothing may
% outlive the session. SIGTERM, alone or after SIGINT, ends the session.
% Each child is bounded by the runner (interrupt_child.sh), which kills it.
T = harness();
runner = fullfile(sourceDir, 'tests', 'octave', 'interrupt_child.sh');
work = tempname();
mkdir(work);
cleanup = onCleanup(@() remove_tree(work)); %#ok<NASGU>

preamble = sprintf(['addpath(''%s''); addpath(''%s'', ''-end''); addpath(''%s'');\n' ...
                    'crash_dumps_octave_core(false);\n'], moduleDir, fullfile(sourceDir, 'toolbox'), ...
                   fullfile(sourceDir, 'tests', 'octave'));
% One dense block of 400 variables: tens of seconds for the module alone.
covariances = ['randn(''state'', 3); S = zeros(400, 400, 3); ' ...
               'for k = 1:3, Y = randn(800, 400); S(:, :, k) = Y'' * Y / 800; end'];
layers = 'X = seeded_layers(250, [150 150 150], 5);';
% datascreen at p = 20000 on one thread: seconds for the module alone.
tiles = 'randn(''state'', 1); W = cell(1, 4); for k = 1:4, W{k} = randn(200, 20000); end';
% A block of 4000 variables: every factorisation takes seconds on one thread.
big = ['randn(''state'', 1); B = zeros(4000, 4000, 2); ' ...
       'for k = 1:2, Y = randn(4000, 60); B(:, :, k) = eye(4000) + Y * Y'' / 60; end'];
% One block of 9000 variables formed from the data: X'*X alone is a few
% seconds of one BLAS call, so its panels must let the interrupt through.
wide = 'randn(''state'', 3); X = {randn(1200, 9000)};';
small = 'ok = fused_precision(seeded_layers(10, [30 30], 1), 0.2, 0.1, ''Parallel'', 2).converged;';
% Stability selection walking its whole grid (not stopping at the bound),
% so that the interrupt meets it in its half-sample fits.
path = ['fused_precision_path(X, [], [], ''Verbose'', true, ''NumLambda1'', 12, ' ...
        '''NumLambda2'', 3, ''Lambda1Ratio'', 0.05, ''EarlyStop'', false'];
% The points a path finished before the interrupt, kept for the caller.
kept = [' q = fused_precision_path_partial.selection; n = numel(q.lambda1);' ...
        ' ok = ok && n >= 2 && numel(q.instability) == n && all(strcmp(q.step, ''A''))' ...
        ' && all(diff(q.fits) > 0);'];
% name, setup, the long call, the check afterwards, signals, delay (s),
% and the most seconds from SIGINT to the prompt where that is the point
cases = {
  'proxnewton, no progress lines', covariances, ...
    'proxnewton(S, [1 1 1], 0.01, 0.01, [], 1e-12, 1000, 0.5);', ...
    'ok = isequal(size(proxnewton(eye(3), 1, 0.1, 0, [], 1e-8, 100, 0.5)), [3 3]);', 'INT', 1, NaN
  'proxnewton with progress lines', covariances, ...
    'proxnewton(S, [1 1 1], 0.01, 0.01, [], 1e-12, 1000, 0.5, ''solve'');', ...
    'ok = isequal(size(proxnewton(eye(3), 1, 0.1, 0, [], 1e-8, 100, 0.5, ''again'')), [3 3]);', 'INT', 1, NaN
  'datascreen, p = 20000, one thread', tiles, 'datascreen(W, 200 * ones(1, 4), 30, 1, false, 1);', ...
    'ok = numel(datascreen({randn(5, 3)}, 1, 0.1, 0)) == 3;', 'INT', 1, 1.5
  'proxnewton, a block of 4000 variables', big, 'proxnewton(B, [1 1], 0.01, 0.01, [], 1e-12, 1000, 1);', ...
    'ok = isequal(size(proxnewton(eye(3), 1, 0.1, 0, [], 1e-8, 100, 0.5)), [3 3]);', 'INT', 2, 1.5
  'fused_precision, Verbose', layers, ...
    'fused_precision(X, 1, 0.5, ''Verbose'', true, ''Tolerance'', 1e-10);', small, 'INT', 1, NaN
  'fused_precision_path', layers, [path ');'], [small kept], 'INT', 2, NaN
  'fused_precision_path, 2 workers', layers, [path ', ''Parallel'', 2);'], small, 'INT', 2, NaN
  'fused_precision, SIGTERM', layers, 'fused_precision(X, 1, 0.5, ''Tolerance'', 1e-10);', ...
    small, 'TERM', 1, NaN
  'fused_precision_path, 2 workers, SIGINT then SIGTERM', layers, [path ', ''Parallel'', 2);'], ...
    small, 'INT,TERM', 2, NaN
  'fused_precision, LowMemory, one block of 9000', wide, ...
    'fused_precision(X, 1, 0, ''LowMemory'', true, ''Screening'', false);', small, 'INT', 1, 1.5
};
for c = 1:size(cases, 1)
  [name, setup, call, after, signals, delay, most] = cases{c, :};
  dir = fullfile(work, sprintf('case%d', c));
  mkdir(dir);
  fid = fopen(fullfile(dir, 'commands.m'), 'w');
  fprintf(fid, ['%s%s\ndisp(''@started''); fflush(stdout);\nunwind_protect\n  %s\n' ...
                '  disp(''@returned''); fflush(stdout);\nunwind_protect_cleanup\n' ...
                '  disp(''@cleanup''); fflush(stdout);\nend_unwind_protect\n' ...
                'disp(''@next''); fflush(stdout);\npause(1.5);\n%s\nprintf(''@usable %%d\\n'', ok);\n'], ...
          preamble, setup, call, after);
  fclose(fid);
  % 120 s at most; each solve alone would run for longer than the bound
  % leaves after the signal, so an interrupt that is not honoured fails.
  [~, report] = system(sprintf('"%s" "%s" %g %s 120 0.3', runner, dir, delay, signals));
  out = fileread(fullfile(dir, 'out.txt'));
  r = parse(report);
  lines = strsplit(out, "\n");
  context = sprintf('\n      runner: %s\n      output:\n%s', strrep(strtrim(report), "\n", '; '), out);
  T.ok(r.signalled == 1 && ~strcmp(r.exit, 'timeout'), [name ': the session ended by itself' context]);
  T.ok(isempty(strfind(out, '@returned')), [name ': the solve did not run to its end' context]);
  T.ok(r.left == 0, [name ': no process of the session outlived it' context]);
  if strcmp(signals, 'INT')
    T.ok(strcmp(r.exit, '0') && ~any(strncmp(lines, 'error:', 6)), ...
         [name ': no error, the session went on to its end' context]);
    T.ok(~isempty(strfind(out, '@cleanup')) && ~isempty(strfind(out, '@usable 1')), ...
         [name ': the cleanup ran, then the next commands, and the modules work' context]);
    T.ok(r.busy >= 0 && r.busy < 0.5, sprintf('%s: nothing computes after the interrupt (%.2f CPU s)%s', ...
                                                name, r.busy, context));
    printf('  %s: the interrupt reached the prompt %.2f s after SIGINT\n', name, r.cleanup);
    if ~isnan(most)
      T.ok(r.cleanup >= 0 && r.cleanup <= most, sprintf('%s: the prompt within %g s of SIGINT (%.2f s)%s', ...
                                                        name, most, r.cleanup, context));
    end
  else
    T.ok(~strcmp(r.exit, '0'), [name ': SIGTERM ended the session' context]);
    printf('  %s: the session ended %.2f s after the first signal\n', name, r.after);
  end
end
T.finish();
end

function r = parse(report)
% The runner's "key value" lines; numbers where they are numbers.
r = struct('exit', '', 'signalled', 0, 'after', NaN, 'cleanup', NaN, 'busy', NaN, 'left', NaN);
for line = strsplit(strtrim(report), "\n")
  parts = strsplit(strtrim(line{1}), ' ');
  if numel(parts) == 2 && isfield(r, parts{1})
    value = str2double(parts{2});
    if strcmp(parts{1}, 'exit')
      value = parts{2};
    end
    r.(parts{1}) = value;
  end
end
end
