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
%   Off the diagonal FIT must meet, pair by pair, the conditions whose
%   thresholds FUSIONBOUND's 'pairs' form gives, with the gradient
%   G_k = w_k*(S_k - inv(Theta_k)). FIT is block diagonal (its blocks of
%   screening), and so is its inverse, so: inside a block G comes from that
%   block's covariances and inverse; between blocks inv(Theta) is zero,
%   G_k = w_k*S_k, and the value is zero: those pairs are read from the
%   data a tile at a time (DATASCREEN's 'lambda2max' for the plain chain),
%   never as the whole p-by-p-by-K stack. Memory: the largest block's K
%   inverses and one tile.
  [p, K] = deal(problem.p, problem.K);
  bound = 0;
  if K < 2 || p < 2
    return;
  end
  pen = rmfield(problem.penalty, 'plain');
  labels = 1:p;
  layers = {};
  if ~isempty(fit)
    labels = reshape(fit.blocks, 1, p);
    layers = fit.Theta;
    if ~iscell(layers)
      layers = arrayfun(@(k) layers(:, :, k), 1:size(layers, 3), 'UniformOutput', false);
    end
  end
  [~, order] = sort(labels);
  blocks = mat2cell(order, 1, accumarray(labels(:), 1).');
  blocks = blocks(cellfun(@numel, blocks) > 1);
  % Inside the blocks.
  for b = 1:numel(blocks)
    idx = blocks{b};
    S = block_covariance(problem, idx, 1);
    G = zeros(size(S));
    for k = 1:K
      if k == 1 || numel(layers) > 1
        % A pooled fit has one layer, the same in all.
        T = full(layers{min(k, numel(layers))}(idx, idx));
        Sigma = inv(T);
        Sigma = (Sigma + Sigma.') / 2;
      end
      G(:, :, k) = problem.w(k) * (S(:, :, k) - Sigma);
    end
    C = full(layers{1}(idx, idx));
    need = fusionbound('pairs', G, C, lambda1, block_penalty(pen, idx));
    bound = max(bound, max(need(:)));
  end
  % Between the blocks.
  if isempty(problem.S) && problem.penalty.plain
    bound = max(bound, datascreen(problem.X, problem.w, lambda1, 'lambda2max', false, blas_threads(), labels));
    return;
  end
  % Square tiles a and b (a <= b) side by side, so that each pair's
  % covariances come from BLOCK_COVARIANCE like every other's.
  tile = max(16, floor(sqrt(2^22 / K) / 2));
  starts = 1:tile:p;
  for a = 1:numel(starts)
    Ta = starts(a):min(p, starts(a) + tile - 1);
    for b = a:numel(starts)
      Tb = starts(b):min(p, starts(b) + tile - 1);
      if a == b
        U = Ta;
        [r, c] = find(tril(true(numel(Ta)), -1));
      else
        U = [Ta, Tb];
        [r, c] = ndgrid(1:numel(Ta), numel(Ta) + (1:numel(Tb)));
      end
      keep = labels(U(r(:))) ~= labels(U(c(:)));
      r = r(keep);
      c = c(keep);
      if isempty(r)
        continue;
      end
      S = block_covariance(problem, U, 1);
      q = numel(U);
      G = zeros(numel(r), K);
      L = ones(numel(r), K);
      for k = 1:K
        G(:, k) = problem.w(k) * S(r + (c - 1) * q + (k - 1) * q * q);
        if ~isempty(pen.weights)
          Ck = pen.weights(U, U, min(k, size(pen.weights, 3)));
          L(:, k) = Ck(r + (c - 1) * q);
        end
      end
      bound = max(bound, packed_thresholds(G, L, lambda1, pen));
    end
  end
end

function pen = block_penalty(pen, idx)
  if ~isempty(pen.weights)
    pen.weights = pen.weights(idx, idx, :);
  end
end

function t = packed_thresholds(G, L, lambda1, pen)
  % The largest threshold of n layer vectors at the zero point, each with
  % its lambda1 multipliers L: FUSIONBOUND's 'pairs' on a stack that holds
  % them in its lower triangle.
  n = size(G, 1);
  K = size(G, 2);
  q = ceil((1 + sqrt(1 + 8 * n)) / 2);
  at = find(tril(true(q), -1));
  at = at(1:n);
  stack = zeros(q, q, K);
  W = ones(q, q, K);
  for k = 1:K
    layer = zeros(q);
    layer(at) = G(:, k);
    stack(:, :, k) = layer + layer.';
    weights = ones(q);
    weights(at) = L(:, k);
    weights = tril(weights, -1) + tril(weights, -1).' + eye(q);
    W(:, :, k) = weights;
  end
  if ~isempty(pen.weights)
    pen.weights = W;
  end
  T = fusionbound('pairs', stack, zeros(q), lambda1, pen);
  t = max(T(at));
end
