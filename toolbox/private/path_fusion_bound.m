function bound = path_fusion_bound(problem, fit, lambda1)
% PATH_FUSION_BOUND  The smallest lambda2 that keeps a fully fused fit optimal, block by block.
%
%   BOUND = PATH_FUSION_BOUND(PROBLEM, FIT, lambda1) for FIT the fully fused
%   fit of PROBLEM at lambda1 (FUSED_FIT: one pooled layer, or K layers
%   with their own diagonals) is the least lambda2 at which FIT is still
%   the minimiser, so that every lambda2 from BOUND up gives it. For the
%   'group' penalty, which does not fuse values, FIT is [] and BOUND is the
%   least lambda2 at which no pair has an edge in any layer.
%
%   Off the diagonal FIT must meet, entry by entry, the conditions of
%   FUSION_NEED with the gradient G_k = w_k*(S_k - inv(Theta_k)). FIT is
%   block diagonal (its blocks of screening), and so is its inverse, so:
%   inside a block G comes from that block's covariances and inverse; between
%   blocks inv(Theta) is zero, G_k = w_k*S_k, and the value is zero: those
%   pairs are read from the data a tile of columns at a time (their
%   covariances formed, tested and dropped), never as the whole
%   p-by-p-by-K stack. Memory: the largest block's K inverses and one tile.
  [p, K] = deal(problem.p, problem.K);
  bound = 0;
  if K < 2 || p < 2
    return;
  end
  fusion = problem.penalty.fusion;
  labels = 1:p;
  if ~isempty(fit)
    labels = reshape(fit.blocks, 1, p);
  end
  [~, order] = sort(labels);
  blocks = mat2cell(order, 1, accumarray(labels(:), 1).');
  blocks = blocks(cellfun(@numel, blocks) > 1);
  layers = {};
  if ~isempty(fit)
    layers = fit.Theta;
    if ~iscell(layers)
      layers = arrayfun(@(k) layers(:, :, k), 1:size(layers, 3), 'UniformOutput', false);
    end
  end
  % Inside the blocks.
  for b = 1:numel(blocks)
    idx = blocks{b};
    q = numel(idx);
    low = tril(true(q), -1);
    G = zeros(nnz(low), K);
    T = full(layers{1}(idx, idx));
    value = T(low);
    S = block_stack(problem, idx);
    for k = 1:K
      if k == 1 || numel(layers) > 1
        % A pooled fit has one layer, the same in all.
        T = full(layers{min(k, numel(layers))}(idx, idx));
        Sigma = inv(T);
        Sigma = (Sigma + Sigma.') / 2;
      end
      g = problem.w(k) * (S(:, :, k) - Sigma);
      G(:, k) = g(low);
    end
    need = fusion_need(fusion, G, value, lambda1 * entry_weights(problem, idx, idx, low));
    bound = max([bound; need]);
  end
  % Between the blocks, a tile of columns at a time: the pairs i < j with j
  % in the tile, from different blocks.
  if isempty(problem.S)
    Z = problem.X;
  end
  tile = max(16, floor(2^22 / (p * (K + 2))));
  for first = 1:tile:p
    cols = first:min(p, first + tile - 1);
    rows = 1:cols(end);
    pick = bsxfun(@lt, rows.', cols) & bsxfun(@ne, labels(rows).', labels(cols));
    if ~any(pick(:))
      continue;
    end
    G = zeros(nnz(pick), K);
    for k = 1:K
      if isempty(problem.S)
        C = (Z{k}(:, rows).' * Z{k}(:, cols)) / problem.nk(k);
      else
        C = problem.S(rows, cols, k);
      end
      G(:, k) = problem.w(k) * C(pick);
    end
    need = fusion_need(fusion, G, zeros(size(G, 1), 1), lambda1 * entry_weights(problem, rows, cols, pick));
    bound = max([bound; need]);
  end
end

function L = entry_weights(problem, rows, cols, pick)
  % lambda1's multipliers of the picked entries, one column per layer.
  K = problem.K;
  C = problem.penalty.weights;
  if isempty(C)
    L = ones(nnz(pick), K);
    return;
  end
  L = zeros(nnz(pick), K);
  for k = 1:K
    Ck = C(rows, cols, min(k, size(C, 3)));
    L(:, k) = Ck(pick);
  end
end

function S = block_stack(problem, idx)
  % The covariances of the variables idx, every layer, as the solver sees
  % them (the variances d on the diagonal).
  K = problem.K;
  q = numel(idx);
  S = zeros(q, q, K);
  for k = 1:K
    if isempty(problem.S)
      Xk = problem.X{k}(:, idx);
      C = (Xk.' * Xk) / problem.nk(k);
      C = (C + C.') / 2;
      C(1:q + 1:end) = problem.d(idx, k);
    else
      C = problem.S(idx, idx, k);
    end
    S(:, :, k) = C;
  end
end

