function test_option_fuzz(moduleDir, sourceDir, binaryDir, seed, cases) %#ok<INUSD>
% A bounded, seeded fuzz loop over the options of fused_precision: random
% valid calls checked against an oracle written from the help alone
% (OPTION_FUZZ_CHECK), and hostile variants of each that must be refused by
% an identified error of fused_precision naming what was wrong, with the
% inputs unchanged (OPTION_FUZZ_HOSTILE). Every call is replayable from its
% seed and index; a violation prints the call to paste.
%
% TEST_OPTION_FUZZ(moduleDir, sourceDir, binaryDir, SEED, CASES) runs
% another seed or more cases (wide runs outside the suite); the environment
% variables OPTION_FUZZ_SEED and OPTION_FUZZ_CASES do the same for ctest.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
if nargin < 4
  seed = from_environment('OPTION_FUZZ_SEED', 1);
end
if nargin < 5
  cases = from_environment('OPTION_FUZZ_CASES', 1000);
end
hostilePerCase = 2;
replay = sprintf(['cd %s; addpath tests/octave toolbox %s; c = option_fuzz_case(%d, %%d);'], ...
                 sourceDir, moduleDir, seed);

%% The oracle can fail: each tampering of a fit is caught
% One valid call, its fit altered before the checks (what, alteration).
tamperings = {
  'an entry of Theta moved by 1%',  @(fit) bend(fit)
  'the objective off by 1e-6',      @(fit) setfield(fit, 'objective', fit.objective * (1 + 1e-6))
  'converged claimed',              @(fit) setfield(fit, 'converged', ~fit.converged)
  'the gap far too small',          @(fit) setfield(fit, 'gap', 0)
  'a weight misreported',           @(fit) setfield(fit, 'weights', 2 * fit.weights)
  'a layer not positive definite',  @(fit) setfield(fit, 'Theta', -fit.Theta)
};
base = plain_case();
T.ok(isempty(option_fuzz_check(base).violations), 'the untouched fit of the tampering checks passes');
for t = 1:size(tamperings, 1)
  [what, alter] = tamperings{t, :};
  r = option_fuzz_check(base, false, alter);
  T.ok(~isempty(r.violations), ['the oracle catches ' what]);
end
% A hostile call that passes, and one refused for another reason than its own.
accepted = struct('args', {base.args}, 'name', 'Tolerance', 'mayPass', false);
T.ok(~isempty(refused(accepted)), 'the oracle catches a hostile call accepted');
elsewhere = struct('args', {[base.args, {'Weights', -1}]}, 'name', 'Tolerance', 'mayPass', false);
T.ok(~isempty(refused(elsewhere)), 'the oracle catches an error that does not name the option');

%% The loop
started = tic;
counts = struct('valid', 0, 'fits', 0, 'refused', 0, 'optimal', 0, 'compared', 0, 'replayed', 0, ...
                'invalid', 0, 'refusedInvalid', 0, 'violations', 0, 'calls', 0);
for i = 1:cases
  c = option_fuzz_case(seed, i);
  again = mod(i, 10) == 0;
  r = option_fuzz_check(c, again);
  counts.valid = counts.valid + 1;
  counts.fits = counts.fits + strcmp(r.outcome, 'fit');
  counts.refused = counts.refused + strcmp(r.outcome, 'refused');
  counts.optimal = counts.optimal + ~isnan(r.kkt);
  counts.compared = counts.compared + r.compared;
  counts.replayed = counts.replayed + again;
  counts.calls = counts.calls + c.calls + r.calls;
  if ~isempty(r.violations)
    counts.violations = counts.violations + 1;
    T.ok(false, sprintf('call %d (%s): %s\n      replay: %s fit = fused_precision(c.args{:}); r = option_fuzz_check(c)', ...
                        i, c.text, strjoin(r.violations, '; '), sprintf(replay, i)));
  end
  if ~strcmp(r.outcome, 'fit')
    continue;
  end
  for j = 1:hostilePerCase
    h = option_fuzz_hostile(c, j);
    problems = refused(h);
    counts.invalid = counts.invalid + 1;
    counts.calls = counts.calls + 1;
    counts.refusedInvalid = counts.refusedInvalid + isempty(problems);
    if ~isempty(problems)
      counts.violations = counts.violations + 1;
      T.ok(false, sprintf(['call %d, hostile %d (%s as %s): %s\n      replay: %s h = option_fuzz_hostile(c, %d); ' ...
                           'fit = fused_precision(h.args{:})'], i, j, h.slot, h.what, strjoin(problems, '; '), ...
                          sprintf(replay, i), j));
    end
  end
end
elapsed = toc(started);
printf(['option fuzz, seed %d: %d valid calls (%d fits, %d refused as without a minimiser; %d converged ' ...
        'and checked for optimality), %d compared with a tight re-solve, %d replayed for their bits; ' ...
        '%d hostile calls, %d refused as they must be; %d violations; %d calls of fused_precision in all ' ...
        '(with the starts and tight re-solves), %.1f s\n'], seed, counts.valid, counts.fits, counts.refused, ...
       counts.optimal, counts.compared, counts.replayed, counts.invalid, counts.refusedInvalid, ...
       counts.violations, counts.calls, elapsed);
T.ok(counts.violations == 0, sprintf('%d valid and %d hostile calls without a violation', counts.valid, counts.invalid));
% The loop reaches what it is for: most calls fit, most fits are compared.
T.ok(counts.fits >= 0.8 * counts.valid && counts.compared >= 0.6 * counts.fits && ...
     counts.optimal >= 0.4 * counts.fits, 'the calls fit, converge and are compared');
T.finish();
end

function problems = refused(h)
  % What is wrong with the way fused_precision met a hostile call.
  problems = {};
  snaps = cellfun(@snapshot, h.args, 'UniformOutput', false);
  try
    evalc('fused_precision(h.args{:});');
    if ~h.mayPass
      problems{end + 1} = 'accepted';
    end
  catch err
    if ~strncmp(err.identifier, 'fused_precision:', 16)
      problems{end + 1} = sprintf('raised "%s": %s', err.identifier, err.message);
    elseif isempty(strfind(lower(err.message), lower(h.name)))
      problems{end + 1} = sprintf('%s does not name %s: %s', err.identifier, h.name, err.message);
    end
  end
  if ~isequal(cellfun(@snapshot, h.args, 'UniformOutput', false), snaps)
    problems{end + 1} = 'an input changed';
  end
end

function fit = bend(fit)
  % One off-diagonal entry of layer 1 (both halves) moved by 1%, or a
  % diagonal one where the layer has no edge.
  [i, j] = find(tril(fit.Theta(:, :, 1), -1), 1);
  if isempty(i)
    [i, j] = deal(1);
  end
  fit.Theta(i, j, 1) = 1.01 * fit.Theta(i, j, 1);
  fit.Theta(j, i, 1) = fit.Theta(i, j, 1);
end

function c = plain_case()
  % A call of the chain's defaults stopped after two iterations, described
  % as OPTION_FUZZ_CASE describes its calls.
  X = seeded_layers(6, [12 30], 5);
  given = struct('MaxIterations', 2);
  penalty = struct('fusion', 'chain', 'penalizeDiagonal', false, 'weights', []);
  c = struct('seed', 0, 'index', 0, 'args', {{X, 3, 1, 'MaxIterations', 2}}, 'data', {X}, 'lambda1', 3, ...
             'lambda2', 1, 'given', given, 'form', 'data', 'p', 6, 'K', 2, 'nk', [12 30], 'w', [12 30], ...
             'penalty', penalty, 'pairwise', false, 'standardize', false, 'tol', 1e-6, 'start', [], ...
             'startKind', 'none', 'text', 'p = 6, K = 2, MaxIterations 2');
end

function v = from_environment(name, default)
  v = str2double(getenv(name));
  if isnan(v)
    v = default;
  end
end
