function test = layer_permutation_test(X, standardize, permutations, state)
% LAYER_PERMUTATION_TEST  Do the layers' covariance structures differ at all?
%
%   TEST = LAYER_PERMUTATION_TEST(X, STANDARDIZE, PERMUTATIONS, STATE)
%   tests whether the K layers of the data X (a cell of n_k-by-p matrices)
%   could share one covariance (correlation, with STANDARDIZE) structure,
%   whatever their means. Each layer's rows are first made free of its mean
%   without losing their independence: with Q_k an orthonormal basis of the
%   vectors orthogonal to ones(n_k, 1) (Helmert's), Y_k = Q_k'*Z_k has
%   m_k = n_k - 1 rows, Z_k the layer centred (and, with STANDARDIZE,
%   divided by its own standard deviations). For Gaussian rows of one
%   covariance, every row of every Y_k is then an independent draw of it,
%   whatever the layers' means, so relabelling the pooled rows is exact.
%
%   The statistic is
%     T = sum_k m_k * sum_{(i,j) in P} (C_k(i,j) - Cbar(i,j))^2 / 2,
%   C_k = Y_k'*Y_k/m_k, the group's unbiased covariance (with STANDARDIZE
%   its correlation: every group, relabelled or not, standardised by its
%   own rows, as each layer is), Cbar = sum_k m_k*C_k / sum_k m_k, and P the
%   2p pairs i < j (all, when there are fewer) of the largest correlation
%   in the pooled rows. Changes between layers are few and sit where
%   variables are related, so P keeps the statistic's power where a sum
%   over all p^2 entries would drown them; P is read from all the rows
%   together, which no relabelling changes, so the test stays exact. The
%   p-value is (1 + #{b: T_b >= T}) / (1 + PERMUTATIONS) over PERMUTATIONS
%   relabellings of the pooled rows into groups of m_1, ..., m_K, drawn by
%   SELECTION_STREAM from STATE.
%
%   Cost: the pooled correlations are read a tile of columns at a time
%   (O(M*p^2) for M = sum_k m_k rows, memory O(M*p)); a relabelling costs
%   O(K*M*p). TEST has the fields statistic, pValue, permutations, pairs
%   (the size of P) and description.
  K = numel(X);
  parts = cell(K, 1);
  for k = 1:K
    Z = double(X{k});
    Z = bsxfun(@minus, Z, mean(Z, 1));
    if standardize
      % Each layer on its own scale first, as the fit sees it: layers whose
      % variables differ only in scale are no evidence.
      s = sqrt(sum(Z .^ 2, 1) / size(Z, 1));
      s(s == 0) = 1;
      Z = bsxfun(@rdivide, Z, s);
    end
    parts{k} = helmert_rows(Z);
  end
  m = cellfun(@(y) size(y, 1), parts);
  Y = vertcat(parts{:});
  [M, p] = size(Y);
  [I, J] = strongest_pairs(Y, 2 * p);
  Q = Y(:, I) .* Y(:, J);
  Y2 = [];
  if standardize
    Y2 = Y .^ 2;
  end
  ends = cumsum(m(:).');
  starts = ends - m(:).' + 1;
  observed = statistic(Y2, Q, I, J, 1:M, starts, ends, m);
  exceed = 0;
  state = mod(state - 1, 2147483646) + 1;
  for b = 1:permutations
    [order, state] = selection_stream(M, state);
    exceed = exceed + (statistic(Y2, Q, I, J, order, starts, ends, m) >= observed);
  end
  test = struct('statistic', observed, 'pValue', (1 + exceed) / (1 + permutations), ...
                'permutations', permutations, 'pairs', numel(I), 'description', ...
                ['permutation test of the layer labels on each layer''s mean-free (Helmert) rows; ' ...
                 'statistic sum_k m_k*sum_P (C_k - Cbar)^2/2 over the 2p most correlated pairs P ' ...
                 'of the pooled rows (C_k: the unbiased covariance, or the correlation, of group ' ...
                 'k; m_k = n_k - 1)']);
end

function t = statistic(Y2, Q, I, J, order, starts, ends, m)
  K = numel(m);
  M = numel(order);
  % G: group indicators, K-by-M, in the relabelled order.
  G = zeros(K, M);
  for k = 1:K
    G(k, order(starts(k):ends(k))) = 1;
  end
  C = G * Q;                         % K-by-|P| sums of products
  if ~isempty(Y2)
    v = G * Y2;                      % K-by-p sums of squares
    C = C ./ sqrt(v(:, I) .* v(:, J));
  else
    C = bsxfun(@rdivide, C, m(:));
  end
  w = m(:);
  Cbar = (w.' * C) / sum(w);
  D = bsxfun(@minus, C, Cbar);
  t = sum(w .* sum(D .^ 2, 2)) / 2;
end

function [I, J] = strongest_pairs(Y, q)
  % The q pairs i < j of the largest |correlation| of Y's columns (all of
  % them when there are fewer), ties in column order; a tile of columns at
  % a time, keeping the best q so far.
  p = size(Y, 2);
  total = p * (p - 1) / 2;
  s = sqrt(sum(Y .^ 2, 1));
  s(s == 0) = 1;
  U = bsxfun(@rdivide, Y, s);
  best = zeros(0, 3);    % |r|, i, j
  tile = max(1, floor(2^22 / max(p, 1)));
  for first = 1:tile:p
    cols = first:min(p, first + tile - 1);
    R = abs(U.' * U(:, cols));
    [i, j] = find(bsxfun(@lt, (1:p).', cols));
    r = R(sub2ind(size(R), i, j));
    best = [best; r, i, cols(j).']; %#ok<AGROW>
    if size(best, 1) > 2 * q
      best = keep(best, q);
    end
  end
  if total > q
    best = keep(best, q);
  end
  I = best(:, 2).';
  J = best(:, 3).';
end

function best = keep(best, q)
  % The q largest, and among equal values the first pairs in column order.
  [~, order] = sortrows([-best(:, 1), best(:, 3), best(:, 2)]);
  best = best(order(1:min(q, end)), :);
end

function Y = helmert_rows(Z)
  % Q'*Z for Helmert's basis Q: row j is (z_1 + ... + z_j - j*z_{j+1}) /
  % sqrt(j*(j+1)), so that the rows are orthonormal combinations free of
  % the mean, formed in O(n*p).
  n = size(Z, 1);
  j = (1:n - 1).';
  Y = bsxfun(@rdivide, cumsum(Z(1:n - 1, :), 1) - bsxfun(@times, j, Z(2:n, :)), sqrt(j .* (j + 1)));
end
