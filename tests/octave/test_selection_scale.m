function test_selection_scale(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% The default selection as it is computed at scale: early stopping chooses
% what the exhaustive walk chooses, on a table of planted designs; the
% choice recomputed here from the half-samples' own fits; the fusion bound
% of each penalty against its conditions written out here; the permutation
% test's level on null data; identical layers reported fused; half-samples
% too small said in the caller's terms; a worker that dies mid-selection.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'));
addpath(moduleDir);
fast = {'Subsamples', 6, 'NumLambda1', 7, 'NumLambda2', 5, 'Permutations', 99};

%% Early stopping chooses the exhaustive walk's point
designs = {
  % p  K  n_k            moved seed options
  24, 3, [120 120 120],  4,    3,   {}
  30, 2, [80 140],       5,    5,   {}
  24, 4, [100 100 100 100], 3, 6,   {'Standardize', true}
  20, 3, [150 150 150],  0,    7,   {}
  24, 3, [120 120 120],  4,    8,   {'Fusion', 'all'}
};
for d = 1:size(designs, 1)
  [p, K, nk, moved, seed, extra] = designs{d, :};
  data = make_layered_data(p, K, nk, seed, 8, moved);
  what = sprintf('p = %d, K = %d, %d moved%s', p, K, moved, sprintf(' %s', extra{cellfun(@ischar, extra)}));
  early = fused_precision_path(data.X, [], [], fast{:}, extra{:});
  whole = fused_precision_path(data.X, [], [], fast{:}, extra{:}, 'EarlyStop', false);
  T.ok(same_walk(early, whole), [what ': the early-stopped choice, fit and instabilities are the exhaustive walk''s']);
  T.ok(early.selection.fits < whole.selection.fits, sprintf('%s: with fewer half-sample fits (%d against %d)', ...
       what, early.selection.fits, whole.selection.fits));
  if d == 1 && (~isempty(which('parcellfun')) || ~isempty(pkg('list', 'parallel')))
    % Workers share each fit as it is made, so they too stop within the
    % point that crosses.
    shared = fused_precision_path(data.X, [], [], fast{:}, extra{:}, 'Parallel', 2);
    % How many fits they make depends on which finish first; what they
    % choose does not.
    T.ok(same_walk(shared, whole), sprintf(['%s, on 2 workers: the same choice, fit and instabilities ' ...
         '(%d half-sample fits; one process %d)'], what, shared.selection.fits, early.selection.fits));
  end
end

%% The choice recomputed from the half-samples, by the definitions
% Step A on the pooled layers, B by the changes, C by the edges, each the
% last point whose running maximum of the instability stays within beta;
% every half-sample refitted here with FUSED_PRECISION along its own chain.
chosen = zeros(0, 2);
% Inf: StARS's mean over all pairs; 4 < p: the per-variable denominator.
for m = [Inf 4]
  data = make_layered_data(16, 2, [60 80], 9, 8, 3);
  path = fused_precision_path(data.X, [], [], 'Subsamples', 4, 'NumLambda1', 6, 'NumLambda2', 4, ...
                              'Permutations', 0, 'EarlyStop', false, 'SubsampleTolerance', 1e-8, ...
                              'StarsVariables', m);
  % Per layer (or pair of layers) the pairs of min(p, m) variables, p/2 each.
  pairs = 16 * (min(16, m) - 1) / 2;
  sel = path.selection;
  B = 4;
  nk = [60 80];
  w = sqrt(nk);
  hw = sqrt(floor(nk / 2));
  scale = mean(hw) / mean(w);
  subsets = arrayfun(@(b) {data.X{1}(sel.rows{b, 1}, :), data.X{2}(sel.rows{b, 2}, :)}, 1:B, ...
                     'UniformOutput', false);
  l1 = path.lambda1;
  l2 = path.lambda2;
  opt = {'Tolerance', 1e-8, 'LowMemory', true};
  % A: the pooled layers, one graphical lasso of sum_k w_k*S_k/W at 2*lambda1.
  DA = zeros(1, numel(l1));
  for i = 1:numel(l1)
    lists = cell(1, B);
    for b = 1:B
      Z = cellfun(@(x) bsxfun(@minus, x, mean(x, 1)), subsets{b}, 'UniformOutput', false);
      N = sum(floor(nk / 2));
      pooled = [Z{1} * sqrt(N * hw(1) / (sum(hw) * floor(nk(1) / 2))); ...
                Z{2} * sqrt(N * hw(2) / (sum(hw) * floor(nk(2) / 2)))];
      f = fused_precision({pooled}, 2 * l1(i) * scale, 0, 'Weights', sum(hw), opt{:});
      lists{b} = {find(tril(f.Theta{1}, -1)), find(tril(f.Theta{1}, -1))};
    end
    DA(i) = literal_instability(lists, 2 * pairs, B);
  end
  iA = last_within(cummax(DA), sel.beta);
  [DB, fitsB] = chain_along(subsets, repmat(l1(iA), 1, numel(l2)), l2, scale, hw, opt, 'changes', pairs);
  jB = last_within(cummax(DB), sel.beta);
  DC = chain_along(subsets, l1, repmat(l2(jB), 1, numel(l1)), scale, hw, opt, 'edges', 2 * pairs);
  iC = last_within(cummax(DC), sel.beta);
  if jB == 1
    iC = iA;
  end
  T.ok(isequal(path.index, [iC, jB]) && sel.fusedIndex == iA, sprintf( ...
       'StarsVariables %g: StARS''s choice recomputed from the half-samples: [%d %d] (step A %d), the path''s %s', ...
       m, iC, jB, iA, mat2str(path.index)));
  T.ok(max(abs(cummax(DA) - sel.edgeInstabilityFused(:).')) < 1e-12 && ...
       max(abs(cummax(DB) - sel.changeInstability(:).')) < 1e-12, ...
       sprintf('StarsVariables %g: the instabilities of steps A and B as defined, point by point', m));
  T.ok(numel(fitsB) == numel(l2), 'every lambda2 of step B fitted when the walk does not stop');
  chosen(end + 1, :) = path.index; %#ok<AGROW>
end
T.ok(any(chosen(1, :) ~= chosen(2, :)), sprintf('StarsVariables 4 chooses another point here (%s, %s)', ...
     mat2str(chosen(1, :)), mat2str(chosen(2, :))));

%% The fusion bound, from the conditions written out here
% lambda2Fuse is the least lambda2 at which the fully fused fit stays the
% minimiser: at the fit of every layer equal, the gradient of each layer
% and the thresholds of literal_fusion_thresholds over every pair.
data = make_layered_data(18, 3, [90 110 130], 12, 6, 3);
cases = {
  'chain', {}, 'stability'
  'chain', {'Standardize', true}, 'stability'
  'all', {}, 'stability'
  'group', {}, 'ebic'
};
for c = 1:size(cases, 1)
  [fusion, extra, criterion] = cases{c, :};
  path = fused_precision_path(data.X, [], [], 'Fusion', fusion, 'Criterion', criterion, fast{:}, extra{:});
  if strcmp(criterion, 'stability')
    l1 = path.lambda1(path.selection.fusedIndex);
  else
    l1 = path.lambda1(end);
  end
  [S, w] = layer_stack(data.X, any(strcmp(extra, 'Standardize')));
  K = 3;
  if strcmp(fusion, 'group')
    Theta = zeros(18, 18, K);      % the empty fit: its gradient is w_k*S_k
    for k = 1:K
      Theta(:, :, k) = diag(1 ./ diag(S(:, :, k)));
    end
  else
    f = fused_precision(S, l1, Inf, 'SampleSizes', [90 110 130], 'Weights', w, 'Fusion', fusion, ...
                        'Tolerance', 1e-10);
    Theta = f.Theta;
  end
  low = find(tril(true(18), -1));
  G = zeros(numel(low), K);
  for k = 1:K
    g = w(k) * (S(:, :, k) - inv(Theta(:, :, k)));
    G(:, k) = g(low);
  end
  value = Theta(low);
  value(abs(value) < 1e-9) = 0;
  need = max(literal_fusion_thresholds(fusion, G, value, l1 * ones(size(G))));
  T.ok(abs(path.lambda2Fuse - need) <= 1e-4 * need, sprintf( ...
       '%s%s: the fusion bound %.8g, from the conditions %.8g', fusion, ...
       sprintf(' %s', extra{cellfun(@ischar, extra)}), path.lambda2Fuse, need));
end

%% The permutation test keeps its level on null data
% 200 data sets of one covariance in every layer, each layer with a mean
% of its own: at 0.05 the test rejects about 10 of them.
rejected = [0 0];
for r = 1:200
  randn('state', 500 + r);
  L = chol(eye(12) + 0.5 * (ones(12) - eye(12))).';
  X = arrayfun(@(n) bsxfun(@plus, (L * randn(12, n)).', randn(1, 12)), [20 25 30], 'UniformOutput', false);
  for st = [false true]
    q = fused_precision_path(X, 1e3, 1e6, 'Criterion', 'ebic', 'Permutations', 99, 'Seed', r, ...
                             'Standardize', st);
    rejected(1 + st) = rejected(1 + st) + (q.report.layerTest.pValue <= 0.05);
  end
end
% Standardising each layer on its own rows keeps differences of scale out
% of the test, and leaves it conservative at a few dozen rows.
T.ok(rejected(1) >= 3 && rejected(1) <= 18 && rejected(2) <= 18, sprintf(['the permutation test rejects ' ...
     '%d (covariances) and %d (correlations) of 200 null data sets at 0.05'], rejected));
planted = make_layered_data(12, 3, [80 100 120], 4, 6, 6);
for st = [false true]
  q = fused_precision_path(planted.X, 1e3, 1e6, 'Criterion', 'ebic', 'Permutations', 99, 'Standardize', st);
  T.ok(q.report.layerTest.pValue <= 0.05, sprintf('and finds planted changes (p = %.2f)', ...
       q.report.layerTest.pValue));
end

%% Progress: a selection of a second or two says nothing unless asked
data = make_layered_data(24, 3, [120 120 120], 3, 8, 4);
quiet = evalc('fused_precision_path(data.X, [], [], fast{:});');
loud = evalc('fused_precision_path(data.X, [], [], fast{:}, ''Verbose'', true);');
steps = regexp(loud, 'stability selection ([ABC]),', 'tokens');
T.ok(isempty(quiet) && numel(steps) >= 3 && ~isempty(strfind(loud, 'left in this stage')), ...
     'a short selection prints nothing by default; Verbose gives a line per point with the time left');

%% Progress: the in-place line works its estimate out only when it shows it
% The walk passes its estimate within a point as a function: called
% before the stage's first two seconds it would cost every fit its time.
addpath(fullfile(sourceDir, 'toolbox', 'private'));   % path_progress
clock = path_progress('stage', path_progress('start', 'fn', false), 'stage X', NaN);
early = evalc('clock = path_progress(''tick'', clock, 0.5, ''point 1'', @() error(''test:called'', ''early''));');
pause(2.1);
later = evalc('clock = path_progress(''tick'', clock, 0.6, ''point 1'', @() 12.4);');
unknown = evalc('clock = path_progress(''tick'', clock, 0.7, ''point 1'', @() NaN);');
pause(1.1);
unknown = [unknown, evalc('clock = path_progress(''tick'', clock, 0.8, ''point 1'', @() NaN);')];
evalc('path_progress(''end'', clock);');
rmpath(fullfile(sourceDir, 'toolbox', 'private'));
T.ok(isempty(early) && ~isempty(regexp(later, ['^\rfn: stage X, point 1 \(60% of its half-samples\); ' ...
     'about 12 s left in this stage \(\d+ s\)$'], 'once')) && isempty(strfind(unknown, 'left')) && ...
     ~isempty(strfind(unknown, '80%')), ['the estimate is asked for only when the line shows, in the ' ...
     'format the benchmark reads; an unknown one shows none']);

%% Identical layers are reported fused
for c = {[150 150 150], [60 150 300]}
  data = make_layered_data(24, 3, c{1}, 21, 8, 0);
  path = fused_precision_path(data.X, [], [], fast{:});
  T.ok(path.report.fullyFused && ~isempty(path.selection.layerTest) && ...
       path.selection.layerTest.pValue > 0.05 && isequal(path.report.layerTest, path.selection.layerTest), ...
       sprintf('identical layers, n_k = %s: fused, the test finding no difference (p = %.2f)', ...
               mat2str(c{1}), path.selection.layerTest.pValue));
end

%% Half-samples and folds too small, in the caller's terms
small = {randn(3, 5), randn(12, 5)};
T.error('fused_precision_path:tooFewSamples', @() fused_precision_path(small, [], []), ...
        'stability with a layer of 3 rows');
T.error('fused_precision_path:tooFewSamples', @() fused_precision_path(small, [], [], 'Criterion', 'cv'), ...
        'cv with a layer of 3 rows');
T.error('fused_precision_path:badOption', @() fused_precision_path({randn(9, 5), randn(12, 5)}, [], [], ...
        'Criterion', 'cv', 'Folds', 5), 'cv with 5 folds of a 9-row layer');
flat = {randn(30, 4), randn(30, 4)};
flat{2}(:, 3) = 0;
flat{2}(7, 3) = 1;   % one row alone makes variable 3 vary
T.error('fused_precision_path:constantInHalfSample', @() fused_precision_path(flat, [], [], fast{:}), ...
        'a variable constant in a half-sample');
try
  fused_precision_path(small, [], []);
catch err
  T.ok(~isempty(strfind(err.message, 'layer 1 has 3 row')) && isempty(strfind(err.message, 'layer layer')) && ~isempty(strfind(err.message, 'ebic')), ...
       ['the message names the layer, its rows and what to pass: ' err.message]);
end

%% A worker that dies mid-selection
if ~isempty(which('parcellfun')) || ~isempty(pkg('list', 'parallel'))
  data = make_layered_data(100, 3, [150 150 150], 4, 10, 8);
  % A background shell kills this session's parallel workers (by process
  % id) while a walk of the half-samples is under way: the walks' folders
  % are made under a TMPDIR of this test's own, and a worker's pid file
  % there says a walk has started. Killing on a timer instead could meet
  % only workers that had already returned their results, after which the
  % path rightly finishes.
  private = tempname();
  mkdir(private);
  flag = fullfile(private, 'done');
  before = getenv('TMPDIR');
  setenv('TMPDIR', private);
  system(sprintf(['(for t in $(seq 1200); do [ -e %s ] && exit; ' ...
                  'if ls %s/oct-*/w00*.pid > /dev/null 2>&1; then for c in $(pgrep -P %d); do ' ...
                  'grep -q rfeval /proc/$c/cmdline 2>/dev/null && kill -9 $c; done; fi; ' ...
                  'sleep 0.1; done) > /dev/null 2>&1 &'], flag, private, getpid()));
  started = tic;
  T.error('fused_precision_path:workerFailed', @() fused_precision_path(data.X, [], [], 'Parallel', 2, ...
          'EarlyStop', false), 'a worker killed during the selection');
  T.ok(toc(started) < 60, sprintf('and the selection stopped within a minute (%.1f s)', toc(started)));
  setenv('TMPDIR', before);
  fclose(fopen(flag, 'w'));
  pause(0.5);   % the killer sees the flag before the next workers start
  confirm_recursive_rmdir(false, 'local');
  rmdir(private, 's');
  again = fused_precision_path(data.X, [], [], 'Parallel', 2, fast{:});
  serial = fused_precision_path(data.X, [], [], fast{:});
  T.ok(isequal(again.index, serial.index) && isequal(again.fit.Theta, serial.fit.Theta), ...
       'the next selection on workers runs, and equals the serial one');
end
T.finish();
end

function [D, fits] = chain_along(subsets, l1, l2, scale, hw, opt, field, items)
% Each half-sample along the points, each fit from its own fit before.
B = numel(subsets);
n = numel(l1);
D = zeros(1, n);
fits = cell(1, n);
previous = cell(1, B);
for i = 1:n
  lists = cell(1, B);
  for b = 1:B
    start = {};
    if ~isempty(previous{b})
      start = {'Start', previous{b}};
    end
    f = fused_precision(subsets{b}, l1(i) * scale, l2(i) * scale, 'Weights', hw, opt{:}, start{:});
    previous{b} = f;
    if strcmp(field, 'edges')
      lists{b} = {find(tril(f.Theta{1}, -1)), find(tril(f.Theta{2}, -1))};
    else
      lists{b} = {find(tril(f.Theta{2} - f.Theta{1}, -1))};
    end
  end
  fits{i} = lists;
  D(i) = literal_instability(lists, items, B);
end
end

function agree = same_walk(early, whole)
  % The choice, the fit and the instabilities of an early-stopped walk are
  % the exhaustive walk's; the point where a step stopped within itself
  % shows a lower bound, over beta.
  agree = isequal(early.index, whole.index) && isequal(early.fit.Theta, whole.fit.Theta);
  for f = {'edgeInstabilityFused', 'changeInstability', 'edgeInstability'}
    a = early.selection.(f{1});
    b = whole.selection.(f{1});
    seen = find(~isnan(a));
    if isempty(seen)
      agree = agree && all(isnan(b));   % a step neither walked
      continue;
    end
    last = seen(end);
    agree = agree && isequal(a(seen(1:end - 1)), b(seen(1:end - 1))) && ...
            (a(last) == b(last) || (a(last) > early.selection.beta && a(last) <= b(last)));
  end
end

function D = literal_instability(lists, items, B)
% Sum over the items selected by any half-sample of 2*theta*(1-theta).
counts = containers.Map('KeyType', 'char', 'ValueType', 'double');
for b = 1:B
  for k = 1:numel(lists{b})
    for e = lists{b}{k}(:).'
      key = sprintf('%d:%d', k, e);
      if isKey(counts, key)
        counts(key) = counts(key) + 1;
      else
        counts(key) = 1;
      end
    end
  end
end
theta = cell2mat(values(counts)) / B;
D = sum(2 * theta .* (1 - theta)) / items;
end

function i = last_within(D, beta)
i = find(D <= beta, 1, 'last');
if isempty(i)
  i = 1;
end
end

function [S, w] = layer_stack(X, standardize)
K = numel(X);
p = size(X{1}, 2);
S = zeros(p, p, K);
w = zeros(1, K);
for k = 1:K
  Z = bsxfun(@minus, X{k}, mean(X{k}, 1));
  C = Z.' * Z / size(Z, 1);
  if standardize
    d = sqrt(diag(C));
    C = C ./ (d * d.');
  end
  S(:, :, k) = (C + C.') / 2;
  w(k) = sqrt(size(Z, 1));
end
end
