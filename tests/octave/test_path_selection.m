function test_path_selection(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% fused_precision_path's selectors on small planted designs: every
% Criterion finds changes where they were planted and none where the layers
% are equal; the fusion bound of the lambda2 grid, the chain's and 'all''s;
% Weights 'sqrt'; the report (grid edges, empty graph, full fusion and the
% permutation test); bounded lambda1Max and the single-variable error.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'));
addpath(moduleDir);
fast = {'Subsamples', 8, 'NumLambda1', 8, 'NumLambda2', 6, 'Folds', 3, 'Permutations', 99};
moved = make_layered_data(24, 3, [150 150 150], 3, 8, 4);
same = make_layered_data(24, 3, [150 150 150], 3, 8, 0);

%% Every selector: changes where planted, none where the layers are equal
for c = {'stability', 'cv', 'ebic', 'bic', 'aic'}
  name = c{1};
  path = fused_precision_path(moved.X, [], [], 'Criterion', name, fast{:});
  [found, planted] = changes_found(path.fit.Theta, moved.Theta);
  T.ok(strcmp(path.criterion, name) && strcmp(path.selection.method, name), [name ': named in the result']);
  T.ok(sum(path.report.changes) > 0 && found >= planted / 3, sprintf( ...
       '%s: the choice finds planted changes (%d of %d true, %d reported)', name, found, planted, ...
       sum(path.report.changes)));
  flat = fused_precision_path(same.X, [], [], 'Criterion', name, fast{:});
  T.ok(flat.report.fullyFused && ~any(flat.report.changes) && ~flat.report.emptyGraph, ...
       [name ': no change chosen where the layers are equal']);
  T.ok(isstruct(flat.report.layerTest) && flat.report.layerTest.pValue > 0.05, sprintf( ...
       '%s: and the permutation test finds no difference (p = %.3g)', name, flat.report.layerTest.pValue));
end
T.ok(~isempty(strfind(strjoin(flat.report.summary, ' '), 'no evidence')), ...
     'the summary of an equal-layer choice says the test found no evidence');

%% The default is stability selection with sqrt(n_k) weights
path = fused_precision_path(moved.X, [], [], fast{:});
T.ok(strcmp(path.criterion, 'stability') && isequal(path.fit.weights, sqrt([150 150 150])), ...
     'the default selector is stability selection, with w_k = sqrt(n_k)');
sel = path.selection;
% Fitted from the top down and no further than the first point over beta.
seen = ~isnan(sel.edgeInstability);
T.ok(numel(sel.edgeInstability) == numel(path.lambda1) && all(diff(sel.edgeInstability(seen)) >= 0) && ...
     isequal(find(seen).', 1:nnz(seen)) && sel.edgeInstability(path.index(1)) <= sel.beta && ...
     (path.index(1) == numel(path.lambda1) || sel.edgeInstability(path.index(1) + 1) > sel.beta) && ...
     nnz(seen) <= path.index(1) + 1, ...
     'StARS: lambda1 is the last whose monotone edge instability stays within beta, and no later point is fitted');
T.ok(sel.changeInstability(path.index(2)) <= sel.beta && ...
     (path.index(2) == numel(path.lambda2) || sel.changeInstability(path.index(2) + 1) > sel.beta), ...
     'StARS: lambda2 likewise by the change instability');
freq = sel.edgeFrequency{1};
T.ok(issparse(freq) && all(nonzeros(freq) > 0 & nonzeros(freq) <= 1) && nnz(triu(freq)) == 0, ...
     'edge frequencies: a sparse lower triangle of shares in (0, 1]');
state = rand('state');
again = fused_precision_path(moved.X, [], [], fast{:});
T.ok(isequal(rand('state'), state), 'the selection leaves the caller''s rand state alone');
T.ok(isequal(again.index, path.index) && isequal(again.selection.edgeFrequency, sel.edgeFrequency), ...
     'the same Seed draws the same subsamples');
other = fused_precision_path(moved.X, [], [], fast{:}, 'Seed', 7);
T.ok(~isequal(other.selection.edgeFrequency, sel.edgeFrequency), 'another Seed draws others');
if ~isempty(which('parcellfun')) || ~isempty(pkg('list', 'parallel'))
  par = fused_precision_path(moved.X, [], [], fast{:}, 'Parallel', 2);
  T.ok(isequal(par.index, path.index), 'on 2 workers the same choice');
end

%% cv's held-out likelihood, recomputed here from its folds
small = make_layered_data(8, 2, [40 50], 4, 4, 1);
cv = fused_precision_path(small.X, [], [], 'Criterion', 'cv', 'Folds', 3, 'NumLambda1', 3, 'NumLambda2', 3);
worst = 0;
for i = [1, 3]
  for j = [2, 3]
    total = 0;
    for f = 1:3
      train = arrayfun(@(k) small.X{k}(cv.selection.foldOf{k} ~= f, :), 1:2, 'UniformOutput', false);
      test = arrayfun(@(k) small.X{k}(cv.selection.foldOf{k} == f, :), 1:2, 'UniformOutput', false);
      w = sqrt(cellfun(@(x) size(x, 1), train));
      scale = mean(w) / mean(sqrt([40 50]));
      fit = fused_precision(train, cv.lambda1(i) * scale, cv.lambda2(j) * scale, 'Weights', w);
      for k = 1:2
        Z = bsxfun(@minus, test{k}, mean(train{k}, 1));
        m = size(Z, 1);
        total = total + m / 2 * (log(det(fit.Theta(:, :, k))) - trace((Z.' * Z) / m * fit.Theta(:, :, k)));
      end
    end
    worst = max(worst, abs(total - cv.selection.cv(i, j)) / abs(total));
  end
end
T.ok(worst <= 1e-5, sprintf('cv: the held-out log-likelihood of its folds, refitted here (%.1e)', worst));
[~, at] = max(cv.selection.cv(:));
[a, b] = ind2sub(size(cv.selection.cv), at);
T.ok(isequal(cv.index, [a, b]) && all(cellfun(@(g, n) numel(g) == n && all(histc(g, 1:3) >= 13), ...
     cv.selection.foldOf, {40, 50})), 'cv: the largest sum chooses; every fold holds a third of each layer');

%% The lambda2 grid starts at the fusion bound
S = sample_covariances(moved.X);
nk = [150 150 150];
top = path.lambda2(1);
T.ok(path.lambda2(end) == 0 && abs(top / path.lambda2Fuse - 1.05) < 1e-12 && numel(path.lambda2) == 6 && ...
     all(abs(diff(log(path.lambda2(1:end - 1))) - log(0.01) / 4) < 1e-12), ...
     'lambda2 grid: 1.05 times the fusion bound down over two decades, then 0');
% Stability selection makes its lambda2 grid at the lambda1 it chose with
% the layers fused; the grid of the information criteria over every lambda1.
l1 = path.lambda1(sel.fusedIndex);
f = fused_precision(S, l1, path.lambda2Fuse * 1.05, 'SampleSizes', nk, 'Weights', 'sqrt');
g = fused_precision(S, l1, path.lambda2Fuse * 0.9, 'SampleSizes', nk, 'Weights', 'sqrt');
T.ok(off_diagonal_spread(f.Theta) == 0 && off_diagonal_spread(g.Theta) > 0, ...
     'stability: the top of the lambda2 grid fuses the fit at the lambda1 of step A, 0.9 of the bound does not');
ic = fused_precision_path(moved.X, [], [], 'Criterion', 'ebic', fast{:});
l1 = ic.lambda1(1:8);
worst = 0;
for i = 1:numel(l1)
  f = fused_precision(S, l1(i), ic.lambda2Fuse * 1.05, 'SampleSizes', nk, 'Weights', 'sqrt');
  worst = max(worst, off_diagonal_spread(f.Theta));
end
T.ok(worst == 0, 'at the top of the lambda2 grid every fit of the first lambda1 grid is fully fused');
spread = 0;
for i = 1:numel(l1)
  f = fused_precision(S, l1(i), ic.lambda2Fuse * 0.9, 'SampleSizes', nk, 'Weights', 'sqrt');
  spread = max(spread, off_diagonal_spread(f.Theta));
end
T.ok(spread > 0, 'at 0.9 times the bound some fit of the grid is not fused: the bound is the least');
two = fused_precision_path(moved.X, [], [], 'Criterion', 'ebic', 'NumLambda1', 3, 'NumLambda2', 2);
T.ok(isequal(two.lambda2, [1.05 * two.lambda2Fuse, 0]), sprintf( ...
     'NumLambda2 = 2: the top and 0 (%s, bound %.4g)', mat2str(two.lambda2, 4), two.lambda2Fuse));

%% 'all': its own bound, and its grid crowded toward it
% Its layers split off just below the bound, so the grid crowds there:
% top*10^(-2*t^2), 13 points by default.
all3 = fused_precision_path(moved.X, [], [], 'Fusion', 'all', 'Criterion', 'ebic', 'NumLambda1', 6);
t = linspace(0, 1, 12) .^ 2;
T.ok(numel(all3.lambda2) == 13 && all3.lambda2(end) == 0 && ...
     max(abs(all3.lambda2(1:end - 1) ./ (1.05 * all3.lambda2Fuse * 10 .^ (-2 * t)) - 1)) < 1e-12, ...
     sprintf('all: 13 points from 1.05 times its bound, top*10^(-2*t^2), then 0 (%s)', mat2str(all3.lambda2, 4)));
[fusedTop, splitBelow] = deal(0);
for i = 1:numel(all3.lambda1)
  f = fused_precision(S, all3.lambda1(i), all3.lambda2Fuse * 1.05, 'SampleSizes', nk, 'Weights', 'sqrt', ...
                      'Fusion', 'all');
  g = fused_precision(S, all3.lambda1(i), all3.lambda2Fuse * 0.9, 'SampleSizes', nk, 'Weights', 'sqrt', ...
                      'Fusion', 'all');
  fusedTop = max(fusedTop, off_diagonal_spread(f.Theta));
  splitBelow = max(splitBelow, off_diagonal_spread(g.Theta));
end
T.ok(fusedTop == 0 && splitBelow > 0, sprintf(['all: the top of its grid fuses the fit of every lambda1, ' ...
     '0.9 of the bound leaves some pair of layers apart (spread %.3g)'], splitBelow));

%% Weights 'sqrt'
f = fused_precision(moved.X, 5, 1, 'Weights', 'sqrt');
g = fused_precision(moved.X, 5, 1, 'Weights', sqrt([150 150 150]));
T.ok(isequal(f.Theta, g.Theta) && isequal(f.weights, sqrt([150 150 150])), ...
     '''sqrt'' is w_k = sqrt(n_k)');

%% The report: grid edges, an empty choice, forced fusion and the test
m = path.lambda1Max;
empty = fused_precision_path(moved.X, [2 * m, m], 0, 'Criterion', 'bic');
T.ok(empty.report.emptyGraph && isempty(empty.report.onEdge) && ...
     ~isempty(strfind(strjoin(empty.report.summary, ' '), 'without a single edge')), ...
     'a grid of lambda1 >= lambda1Max: the empty graph, and no grid edge (larger lambda1 change nothing)');
bound = path.lambda2Fuse;
edge = fused_precision_path(moved.X, 0.3 * m, [0.5 0.4] * bound, 'Criterion', 'ebic');
ends = {'largest lambda2', 'smallest lambda2'};
T.ok(isequal(edge.report.onEdge, ends(edge.index(2))) && ...
     ~isempty(strfind(strjoin(edge.report.summary, ' '), 'edge of the grid')), ...
     'two lambda2 below the fusion bound: either choice is an edge, and the summary says so');
auto = fused_precision_path(moved.X, [], [], 'Criterion', 'ebic', fast{:});
T.ok(auto.index(2) ~= 1 || ~any(strcmp(auto.report.onEdge, 'largest lambda2')), ...
     'the automatic lambda2 grid starts at complete fusion: its largest value is no edge');
short = fused_precision_path(moved.X, [], 0, 'Criterion', 'aic', 'NumLambda1', 3, 'Lambda1Ratio', 0.8);
T.ok(short.report.extensions > 0 && numel(short.lambda1) == 3 + 3 * short.report.extensions && ...
     all(diff(log(short.lambda1)) < 0) && max(abs(diff(diff(log(short.lambda1))))) < 1e-9, sprintf( ...
     ['a choice at the bottom of a short automatic lambda1 grid extends it by log steps ' ...
      '(%d time(s), %d points)'], short.report.extensions, numel(short.lambda1)));
T.ok(short.index(1) < numel(short.lambda1) || short.report.extensions == 3 || ...
     short.lambda1(end) * short.lambda1(end) / short.lambda1(end - 1) <= 1e-3 * short.lambda1Max, ...
     'and stops once the choice leaves the bottom (or at its limits)');
forced = fused_precision_path(moved.X, [], 1e3 * m, 'Criterion', 'ebic', 'Permutations', 199, 'NumLambda1', 6);
T.ok(forced.report.fullyFused && isstruct(forced.report.layerTest) && ...
     forced.report.layerTest.pValue <= 0.01 && forced.report.layerTest.permutations == 199, sprintf( ...
     'forced fusion of changing layers: the permutation test says they differ (p = %.3g)', ...
     forced.report.layerTest.pValue));
T.ok(~isempty(strfind(strjoin(forced.report.summary, ' '), 'cannot locate')), ...
     'and the summary says the changes cannot be located');
inside = fused_precision_path(moved.X, [0.5 0.3 0.2 0.1] * m, [path.lambda2(2:4), 0], 'Criterion', 'ebic');
T.ok(isequal(inside.report.onEdge, {}) == (all(inside.index > 1) && inside.index(1) < 4 && inside.index(2) < 4), ...
     'onEdge is empty exactly when the choice is inside both grids');
T.ok(isempty(path.report.layerTest), 'no permutation test when the choice shows changes');

%% Bounded lambda1Max, and one variable refused
huge = fused_precision_path(moved.X, [], 1e20, 'Criterion', 'ebic', 'NumLambda1', 3, 'Permutations', 0);
T.ok(isfinite(huge.lambda1Max) && huge.lambda1Max > 0, 'lambda1Max at lambda2 = 1e20 returns');
T.error('fused_precision_path:tooFewVariables', @() fused_precision_path({randn(9, 1), randn(8, 1)}, [], []), ...
        'p = 1');
T.finish();
end

function s = off_diagonal_spread(Theta)
p = size(Theta, 1);
D = abs(diff(Theta, 1, 3));
D(repmat(logical(eye(p)), [1, 1, size(D, 3)])) = 0;
s = max(D(:));
end

function [found, planted] = changes_found(Theta, truth)
p = size(truth, 1);
low = tril(true(p), -1);
found = 0;
planted = 0;
for k = 1:size(truth, 3) - 1
  est = Theta(:, :, k + 1) ~= Theta(:, :, k);
  tru = truth(:, :, k + 1) ~= truth(:, :, k);
  found = found + nnz(est & tru & low);
  planted = planted + nnz(tru & low);
end
end
