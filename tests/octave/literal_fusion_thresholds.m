function need = literal_fusion_thresholds(fusion, G, value, L)
% LITERAL_FUSION_THRESHOLDS  The smallest lambda2 at which fused layer vectors stay optimal, entry by entry.
%
%   NEED = LITERAL_FUSION_THRESHOLDS(FUSION, G, VALUE, L) for n entries (i,j): G (n-by-K)
%   the gradient of the smooth part, G_k = w_k*(S_k - inv(Theta_k)), at a
%   point where every layer holds the same value VALUE (n-by-1) off the
%   diagonal, and L (n-by-K) the lambda1 weight of each entry and layer
%   (lambda1 times its 'PenaltyWeights' multiplier). NEED(r) is the least
%   lambda2 >= 0 for which the point meets the optimality conditions of
%   entry r under the fusion FUSION; the conditions of the sparsity term
%   alone (the sum over the layers) are the caller's.
%
%   The conditions, with h = G + L.*sign(VALUE) and c = h - mean(h):
%     'chain'  VALUE ~= 0: every partial sum |c_1 + ... + c_m|, m < K, is at
%              most lambda2. VALUE = 0: for every run s..e of layers that has
%              a neighbour outside it (ends = how many), |G_s + ... + G_e| <=
%              L_s + ... + L_e + lambda2*ends.
%     'all'    the same with every set A of layers in place of the runs and
%              |A|*(K - |A|) (the pairs it cuts) in place of the ends: for a
%              size a the worst set holds the a largest terms.
%     'group'  VALUE = 0 (no edge in any layer, the point this kind's bound
%              is taken at): the soft-thresholded gradient's norm,
%              ||max(|G| - L, 0)||_2, is at most lambda2.
%   Written from the conditions alone, as the tests' reference for FUSIONBOUND's thresholds.
  [n, K] = size(G);
  need = zeros(n, 1);
  if n == 0 || K < 2 && ~strcmp(fusion, 'group')
    return;
  end
  fused = value ~= 0;
  switch fusion
    case 'group'
      need = sqrt(sum(max(abs(G) - L, 0) .^ 2, 2));
      return;
    case 'chain'
      if any(fused)
        h = G(fused, :) + bsxfun(@times, L(fused, :), sign(value(fused)));
        c = bsxfun(@minus, h, mean(h, 2));
        need(fused) = max(abs(cumsum(c(:, 1:K - 1), 2)), [], 2);
      end
      if any(~fused)
        g = G(~fused, :);
        l = L(~fused, :);
        worst = zeros(size(g, 1), 1);
        for s = 1:K
          run = zeros(size(g, 1), 1);
          cost = run;
          for e = s:K
            run = run + g(:, e);
            cost = cost + l(:, e);
            ends = (s > 1) + (e < K);
            if ends > 0
              worst = max(worst, (abs(run) - cost) / ends);
            end
          end
        end
        need(~fused) = worst;
      end
    case 'all'
      if any(fused)
        h = G(fused, :) + bsxfun(@times, L(fused, :), sign(value(fused)));
        c = sort(bsxfun(@minus, h, mean(h, 2)), 2, 'descend');
        top = cumsum(c(:, 1:K - 1), 2);
        need(fused) = max(bsxfun(@rdivide, top, (1:K - 1) .* (K - 1:-1:1)), [], 2);
      end
      if any(~fused)
        g = G(~fused, :);
        l = L(~fused, :);
        up = cumsum(sort(g - l, 2, 'descend'), 2);
        down = cumsum(sort(-g - l, 2, 'descend'), 2);
        worst = max(up(:, 1:K - 1), down(:, 1:K - 1));
        need(~fused) = max(bsxfun(@rdivide, worst, (1:K - 1) .* (K - 1:-1:1)), [], 2);
      end
    otherwise
      error('fusion_need:badFusion', 'unknown fusion ''%s''.', fusion);
  end
  need = max(need, 0);
end
