function [index, selection] = path_cv(fn, X, problem, lambda1s, lambda2s, opts)
% PATH_CV  The grid point of largest cross-validated held-out likelihood.
%
%   [INDEX, SELECTION] = PATH_CV(FN, X, PROBLEM, lambda1s, lambda2s, OPTS)
%   splits the rows of every layer of X into opts.Folds folds (a random
%   order by SELECTION_STREAM from opts.Seed, then every Folds-th row), fits
%   the whole grid on all folds but one and scores each fit by the Gaussian
%   log-likelihood of the held-out fold,
%     sum_k m_k/2 * (log det Theta_k - trace(T_k*Theta_k)),
%   T_k the held-out rows' covariance about the training mean (scaled by the
%   training deviations with 'Standardize'), m_k their count. The chosen
%   point has the largest sum over the folds (the larger weights on a tie).
%   SELECTION.cv holds those sums, n1-by-n2, and SELECTION.foldOf{k} the
%   fold of every row of layer k.
  K = problem.K;
  F = opts.Folds;
  nk = problem.nk;
  state = mod(opts.Seed, 2147483646) + 1;
  fold = cell(1, K);
  for k = 1:K
    [order, state] = selection_stream(nk(k), state);
    fold{k} = zeros(1, nk(k));
    fold{k}(order) = mod(0:nk(k) - 1, F) + 1;
  end
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);
  % Every point in one chain of warm starts: down the first column, up the
  % second, and so on.
  [I, J] = ndgrid(1:n1, 1:n2);
  I(:, 2:2:end) = flipud(I(:, 2:2:end));
  inputs = cell(1, F);
  for f = 1:F
    inputs{f} = struct('X', {arrayfun(@(k) X{k}(fold{k} ~= f, :), 1:K, 'UniformOutput', false)}, ...
                       'test', {arrayfun(@(k) X{k}(fold{k} == f, :), 1:K, 'UniformOutput', false)}, ...
                       'lambda1s', lambda1s(I(:).'), 'lambda2s', lambda2s(J(:).'), ...
                       'scale', mean(problem.w));
  end
  outs = selection_runs(fn, inputs, opts);
  score = zeros(n1, n2);
  for f = 1:F
    at = sub2ind([n1, n2], I(:), J(:));
    score(at) = score(at) + outs{f}.heldOut(:);
  end
  % The largest held-out likelihood, the first in the path's order on a tie.
  [~, at] = max(score(:));
  [bi, bj] = ind2sub([n1, n2], at);
  index = [bi, bj];
  selection = struct('method', 'cv', 'description', sprintf(['%d-fold cross-validation of the ' ...
                     'held-out Gaussian log-likelihood'], F), 'folds', F, 'cv', score, ...
                     'foldOf', {fold});
end
