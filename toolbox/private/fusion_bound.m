function b = fusion_bound(problem)
% FUSION_BOUND  A lambda2 at and above which the minimiser is fully fused.
%
%   B = FUSION_BOUND(PROBLEM) is 2*sum_k w_k*max_i S_k(i,i) (0 for one
%   layer, where lambda2 has no term to weigh). At a fully fused minimiser
%   the unpenalised diagonal gives inv(Theta_k)(i,i) = S_k(i,i), so every
%   gradient entry |G_k(i,j)| is at most w_k*(|S_k(i,j)| +
%   sqrt(S_k(i,i)*S_k(j,j))), and the partial sums of the centred gradient
%   layer vector, which lambda2 must cover for the layers to stay fused,
%   are at most their sum, below B. So every lambda2 >= B has the same
%   minimiser, and solving at B avoids the rounding that huge weights carry
%   into the fused-lasso steps (about lambda2*2^-52).
  b = 0;
  if problem.K < 2
    return;
  end
  b = 2 * sum(problem.w .* max(problem.d, [], 1));
end
