function test_fused_precision_path(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% fused_precision_path: the largest useful lambda1, warm starts equal to
% cold fits with less work, the scores recomputed independently, eBIC's
% choice on planted data, progress lines, and bad grids.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);

[X, truth] = seeded_layers(30, [80 90 100], 41, 6);
K = 3;
p = 30;
path = fused_precision_path(X, [], [], 'KeepAll', true, 'NumLambda1', 8, 'NumLambda2', 3, 'Criterion', 'ebic');
[n1, n2] = size(path.aic);
T.ok(n1 == 8 && n2 == 3 && isequal(size(path.fits), [8 3]) && all(path.converged(:)), ...
     'an automatic 8-by-3 grid, every point fitted and converged');
T.ok(all(diff(path.lambda1) < 0) && all(diff(path.lambda2) < 0) && path.lambda2(end) == 0, ...
     'the grids run from large to small, lambda2 down to 0');

%% The largest useful lambda1
Sw = stack_times(sample_covariances(X), path.fit.weights);
m = path.lambda1Max;
T.ok(abs(path.lambda1(1) - m) <= eps(m) * 4, 'the automatic grid starts at lambda1Max');
T.ok(~any(any(screening(Sw, m, 0))), 'screening leaves no edge at lambda1Max (lambda2 = 0)');
T.ok(any(any(screening(Sw, m * (1 - 1e-9), 0))), 'slightly below lambda1Max an edge appears');
T.ok(all(path.edges(1, end, :) == 0), 'the fit at lambda1Max has no edge');
below = fused_precision(X, 0.98 * m, 0);
T.ok(sum(below.edges) > 0, 'the fit at 0.98*lambda1Max has an edge');
lambda2 = 0.2 * m;
mm = fused_precision_path(X, [], lambda2, 'NumLambda1', 2, 'Criterion', 'ebic');
T.ok(mm.lambda1Max < m && ~any(any(screening(Sw, mm.lambda1Max, lambda2))) && ...
     any(any(screening(Sw, mm.lambda1Max * (1 - 1e-9), lambda2))), ...
     'with lambda2 > 0 lambda1Max is smaller and again exactly the screening bound');

%% Warm starts: the same fits as cold starts, with fewer iterations in all
cold = 0;
worst = 0;
for j = 1:n2
  for i = 1:n1
    f = fused_precision(X, path.lambda1(i), path.lambda2(j), 'Weights', path.fit.weights);
    cold = cold + f.iterations;
    worst = max(worst, max(abs(f.Theta(:) - path.fits{i, j}.Theta(:))) / max(abs(f.Theta(:))));
  end
end
T.ok(worst <= 1e-4, sprintf('warm-started fits equal cold fits to the tolerance (%.1e)', worst));
T.ok(sum(path.iterations(:)) < cold, sprintf('with fewer iterations in all (%d against %d)', ...
                                              sum(path.iterations(:)), cold));

%% The scores, recomputed here from their definitions
S = sample_covariances(X);
n = [80 90 100];
worst = 0;
for j = 1:n2
  for i = 1:n1
    Th = path.fits{i, j}.Theta;
    L = 0;
    dfk = zeros(1, K);
    for k = 1:K
      L = L + n(k) / 2 * (log(det(Th(:, :, k))) - trace(S(:, :, k) * Th(:, :, k)));
    end
    for a = 1:p
      for b = a + 1:p
        v = reshape(Th(a, b, :), 1, K);
        for value = unique(v(v ~= 0))
          holders = find(v == value);
          dfk(holders) = dfk(holders) + 1 / numel(holders);
        end
      end
    end
    bic = -2 * L + sum(log(n) .* dfk);
    expected = [-2 * L + 2 * sum(dfk), bic, bic + 4 * 0.5 * log(p) * sum(dfk), sum(dfk)];
    got = [path.aic(i, j), path.bic(i, j), path.ebic(i, j), path.df(i, j)];
    worst = max(worst, max(abs(got - expected) ./ max(1, abs(expected))));
  end
end
T.ok(worst <= 1e-9, sprintf('AIC, BIC, eBIC and df as the help defines them (%.1e)', worst));
T.ok(any(path.df(:) < sum(path.edges, 3)(:)), 'fused values count once: df below the edge count somewhere');
[~, best] = min(path.ebic(:));
[bi, bj] = ind2sub(size(path.ebic), best);
T.ok(isequal(path.index, [bi, bj]) && isequal(path.fit.Theta, path.fits{bi, bj}.Theta), ...
     'the chosen point is the least eBIC, and fit is its fit');
bicPath = fused_precision_path(X, path.lambda1, path.lambda2, 'Criterion', 'BIC');
[~, best] = min(bicPath.bic(:));
[bi, bj] = ind2sub(size(bicPath.bic), best);
T.ok(isequal(bicPath.index, [bi, bj]) && isempty(bicPath.fits), ...
     'Criterion chooses by its score; without KeepAll no fits are kept');

%% eBIC's choice recovers the planted support better than the grid's ends
miss = @(Th) sum(sum(sum(xor(Th ~= 0, truth ~= 0) & repmat(tril(true(p), -1), [1 1 K]))));
chosen = miss(path.fit.Theta);
sparsest = miss(path.fits{1, 1}.Theta);
densest = miss(path.fits{end, end}.Theta);
T.ok(chosen < sparsest && chosen < densest, sprintf(['eBIC''s choice misclassifies %d pairs, ' ...
     'against %d (largest weights) and %d (smallest)'], chosen, sparsest, densest));

%% Progress lines
out = evalc('fused_precision_path(X, [], [], ''NumLambda1'', 3, ''NumLambda2'', 2, ''Verbose'', true, ''Criterion'', ''ebic'');');
lines = strsplit(strtrim(out), "\n");
T.ok(numel(lines) == 6 && ~isempty(strfind(lines{6}, 'point 6 of 6')) && ~isempty(strfind(lines{1}, 'left')), ...
     'Verbose prints one line per grid point, numbered, with the time left');

%% The lambda2 columns on workers: the serial path bit for bit
% The serial run takes the workers' BLAS thread count, which is what makes
% the bits equal (see the help).
threads = blasthreads();
each = max(1, min(threads, floor(nproc() / 3)));
blasthreads(each);
serial = fused_precision_path(X, [], [], 'KeepAll', true, 'NumLambda1', 5, 'NumLambda2', 3, 'Criterion', 'ebic');
blasthreads(threads);
out = evalc(['workers = fused_precision_path(X, [], [], ''KeepAll'', true, ''NumLambda1'', 5, ' ...
             '''NumLambda2'', 3, ''Parallel'', 3, ''Verbose'', true, ''Criterion'', ''ebic'');']);
same = true;
for name = {'aic', 'bic', 'ebic', 'loglik', 'df', 'edges', 'iterations', 'converged', 'blocks', 'index'}
  same = same && isequal(workers.(name{1}), serial.(name{1}));
end
for i = 1:numel(serial.fits)
  same = same && isequal(workers.fits{i}.Theta, serial.fits{i}.Theta);
end
T.ok(same && isequal(workers.fit.Theta, serial.fit.Theta) && isequal(size(workers.fitTime), [5 3]), ...
     '3 workers give the serial path bit for bit: scores, counts, choice and every fit');
% (The workers' own lines go straight to the terminal, past evalc.)
T.ok(~isempty(strfind(out, sprintf('lambda2 columns on 3 workers, %d BLAS thread', each))), ...
     'Verbose says how the columns ran');

%% Bad grids and options
rows = {
  'badGrid',   {X, [1 -1], 0},          'a negative lambda1'
  'badGrid',   {X, [1 NaN], 0},         'a NaN in the grid'
  'badGrid',   {X, 1, [0 Inf]},         'an infinite lambda2'
  'badGrid',   {X, [2 1 2], 0},         'a repeated value'
  'badGrid',   {X, ones(2), 0},         'a matrix grid'
  'badGrid',   {X, 'abc', 0},           'text as a grid'
  'badOption', {X, 1, 0, 'Criterion', 'gcv'}, 'an unknown criterion'
  'needsData', {sample_covariances(X), 1, 0, 'SampleSizes', [80 90 100], 'Criterion', 'stability'}, 'stability from covariances'
  'needsData', {sample_covariances(X), 1, 0, 'SampleSizes', [80 90 100], 'Criterion', 'cv'}, 'cv from covariances'
  'badOption', {X, 1, 0, 'Subsamples', 1},   'one subsample'
  'badOption', {X, 1, 0, 'StarsBeta', 0.7},  'beta above 1/2'
  'badOption', {X, 1, 0, 'StarsVariables', 1},  'instability over fewer than 2 variables'
  'tooFewVariables', {{randn(9, 1), randn(8, 1)}, [], []}, 'a single variable'
  'badOption', {X, 1, 0, 'EBICGamma', 2},    'gamma above 1'
  'badOption', {X, 1, 0, 'Start', path.fit}, 'Start, which a path does not take'
  'badOption', {X, [], 0, 'NumLambda1', 0},  'an empty automatic grid'
  'badOption', {X, [], [], 'Parallel', 1.5}, 'a fractional worker count'
  'noMinimizer', {{randn(5, 12), randn(6, 12)}, 0, 0}, 'lambda1 = 0 with n < p'
};
for r = 1:size(rows, 1)
  [mnemonic, args, what] = rows{r, :};
  T.error(['fused_precision_path:' mnemonic], @() fused_precision_path(args{:}), what);
end
T.finish();
end

function Y = stack_times(S, w)
Y = bsxfun(@times, S, reshape(w, 1, 1, numel(w)));
end
