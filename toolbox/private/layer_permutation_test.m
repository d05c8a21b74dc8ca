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
%   The statistic is
%     T = sum_k m_k * ||C_k - Cbar||_F^2 / 2   over the pairs i ~= j,
%   C_k = Y_k'*Y_k/m_k (the layer's unbiased covariance) and Cbar =
%   sum_k m_k*C_k / sum_k m_k: the spread of the layers' off-diagonal
%   entries about their pooled value, each weighted by its rows. The
%   p-value is (1 + #{b: T_b >= T}) / (1 + PERMUTATIONS) over PERMUTATIONS
%   relabellings of the pooled rows into groups of m_1, ..., m_K, drawn by
%   SELECTION_STREAM from STATE.
%
%   With STANDARDIZE each group's C is its correlation (every group,
%   relabelled or not, standardised by its own rows, as each layer is; a
%   covariance of rows standardised elsewhere would not be calibrated).
%
%   Cost: the covariances' T comes from the M-by-M products of the pooled
%   rows (M = sum_k m_k): with H = (Y*Y').^2 - (Y.^2)*(Y.^2)', T =
%   sum_k 1_k'*H*1_k/(2*m_k) - 1'*H*1/(2*M) (1_k the rows of group k), so a
%   relabelling costs O(M^2*K) once H is made in O(M^2*p). Correlations
%   change with the group, and a relabelling costs O(M*p*min(M, p)).
%   TEST has the fields statistic, pValue, permutations and description.
  K = numel(X);
  parts = cell(K, 1);
  for k = 1:K
    Z = double(X{k});
    Z = bsxfun(@minus, Z, mean(Z, 1));
    if standardize
      % Each layer on its own scale first, as the fit sees it.
      s = sqrt(sum(Z .^ 2, 1) / size(Z, 1));
      s(s == 0) = 1;
      Z = bsxfun(@rdivide, Z, s);
    end
    parts{k} = helmert(size(Z, 1)).' * Z;
  end
  m = cellfun(@(y) size(y, 1), parts).';
  Y = vertcat(parts{:});
  M = sum(m);
  ends = cumsum(m);
  starts = ends - m + 1;
  H = [];
  if ~standardize
    H = (Y * Y.') .^ 2;
    Q = Y .^ 2;
    H = H - Q * Q.';
    H = (H + H.') / 2;
  end
  observed = statistic(Y, H, 1:M, starts, ends, m);
  exceed = 0;
  state = mod(state - 1, 2147483646) + 1;
  for b = 1:permutations
    [order, state] = selection_stream(M, state);
    exceed = exceed + (statistic(Y, H, order, starts, ends, m) >= observed);
  end
  test = struct('statistic', observed, 'pValue', (1 + exceed) / (1 + permutations), ...
                'permutations', permutations, 'description', ...
                ['permutation test of the layer labels on each layer''s mean-free (Helmert) rows; ' ...
                 'statistic sum_k m_k*||C_k - Cbar||_F^2/2 over the off-diagonal entries (C_k: the ' ...
                 'unbiased covariance, or the correlation, of group k; m_k = n_k - 1)']);
end

function t = statistic(Y, H, order, starts, ends, m)
  K = numel(m);
  M = sum(m);
  if ~isempty(H)
    t = -sum(H(:)) / (2 * M);
    for k = 1:K
      g = order(starts(k):ends(k));
      t = t + sum(sum(H(g, g))) / (2 * m(k));
    end
    return;
  end
  % Correlations: every group standardised by its own rows, so the
  % diagonals agree and the whole Frobenius norm is the off-diagonal one.
  p = size(Y, 2);
  U = cell(1, K);
  for k = 1:K
    G = Y(order(starts(k):ends(k)), :);
    v = sqrt(sum(G .^ 2, 1));
    v(v == 0) = 1;
    U{k} = bsxfun(@rdivide, G, v);
  end
  if p <= M
    C = zeros(p);
    Ck = cell(1, K);
    for k = 1:K
      Ck{k} = U{k}.' * U{k};
      C = C + m(k) * Ck{k};
    end
    C = C / M;
    t = 0;
    for k = 1:K
      D = Ck{k} - C;
      t = t + m(k) * sum(D(:) .^ 2) / 2;
    end
    return;
  end
  % Through the rows: <C_k, C_l> = ||U_k*U_l'||_F^2.
  inner = zeros(K);
  for k = 1:K
    for l = k:K
      inner(k, l) = sum(sum((U{k} * U{l}.') .^ 2));
      inner(l, k) = inner(k, l);
    end
  end
  t = (sum(m(:) .* diag(inner)) - m(:).' * inner * m(:) / M) / 2;
end

function Q = helmert(n)
  % n-by-(n-1) orthonormal columns orthogonal to ones(n, 1): column j is
  % (1, ..., 1, -j, 0, ..., 0)/sqrt(j*(j+1)) with j ones.
  Q = zeros(n, n - 1);
  for j = 1:n - 1
    Q(1:j, j) = 1;
    Q(j + 1, j) = -j;
    Q(:, j) = Q(:, j) / sqrt(j * (j + 1));
  end
end
