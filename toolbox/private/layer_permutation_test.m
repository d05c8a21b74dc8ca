function test = layer_permutation_test(X, standardize, permutations, state)
% LAYER_PERMUTATION_TEST  Do the layers' covariance structures differ at all?
%
%   TEST = LAYER_PERMUTATION_TEST(X, STANDARDIZE, PERMUTATIONS, STATE)
%   tests whether the K layers of the data X (a cell of n_k-by-p matrices)
%   could share one covariance (correlation, with STANDARDIZE) structure.
%   The statistic is
%     T = sum_k n_k * ||C_k - Cbar||_F^2 / 2   over the pairs i ~= j,
%   C_k the covariance (or correlation) of layer k, each layer centred on its
%   own mean, and Cbar = sum_k n_k*C_k / sum_k n_k: the spread of the
%   layers' off-diagonal entries around their pooled value, each weighted by
%   its sample size. Under the null hypothesis that the layer labels are
%   exchangeable (same distribution after centring) T is as large as for
%   any relabelling of the pooled samples into layers of the same sizes, so
%   the p-value is (1 + #{b: T_b >= T}) / (1 + PERMUTATIONS) over
%   PERMUTATIONS random relabellings drawn by SELECTION_STREAM from STATE.
%   TEST has the fields statistic, pValue, permutations and description.
  K = numel(X);
  nk = cellfun(@(x) size(x, 1), X);
  pooled = cell2mat(reshape(cellfun(@(x) bsxfun(@minus, x, mean(x, 1)), X, 'UniformOutput', false), [], 1));
  N = sum(nk);
  ends = cumsum(nk);
  starts = ends - nk + 1;
  observed = statistic(1:N);
  exceed = 0;
  for b = 1:permutations
    [order, state] = selection_stream(N, state);
    exceed = exceed + (statistic(order) >= observed);
  end
  test = struct('statistic', observed, 'pValue', (1 + exceed) / (1 + permutations), ...
                'permutations', permutations, 'description', ...
                ['permutation test of the layer labels; statistic sum_k n_k*||C_k - Cbar||_F^2/2 ' ...
                 'over the off-diagonal entries (C_k: covariance or correlation of layer k)']);

  function t = statistic(order)
    p = size(pooled, 2);
    C = zeros(p, p, K);
    for k = 1:K
      Z = pooled(order(starts(k):ends(k)), :);
      Z = bsxfun(@minus, Z, mean(Z, 1));
      Ck = (Z.' * Z) / nk(k);
      if standardize
        s = sqrt(diag(Ck));
        s(s == 0) = 1;
        Ck = Ck ./ (s * s.');
      end
      C(:, :, k) = Ck;
    end
    Cbar = sum(bsxfun(@times, C, reshape(nk, 1, 1, K)), 3) / N;
    t = 0;
    off = ~eye(p);
    for k = 1:K
      D = C(:, :, k) - Cbar;
      t = t + nk(k) * sum(D(off) .^ 2) / 2;
    end
  end
end
