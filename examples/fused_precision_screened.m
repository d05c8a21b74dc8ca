% FUSED_PRECISION_SCREENED  The joint estimation problem solved block by block.
%
%   [Z, INFO] = FUSED_PRECISION_SCREENED(S, nk, lambda1, lambda2, OPTS)
%
%   Same problem, arguments and result as FUSED_PRECISION_ADMM. SCREENING
%   marks the variable pairs that can have an edge in some layer; the
%   connected components of that indicator are independent blocks. Each
%   block is solved on its own by FUSED_PRECISION_ADMM (a single variable in
%   closed form), and the blocks are assembled into the p-by-p-by-K result.
%
%   INFO has the fields blocks (cell array of index vectors), iterations
%   (summed over the blocks solved by ADMM), maxIterations (the most any
%   block took), converged (all of them did) and screenTime (seconds).
%
%   See also FUSED_PRECISION_ADMM, SCREENING, CONNECTED_BLOCKS.

function [Z, info] = fused_precision_screened(S, nk, lambda1, lambda2, opts)
  if nargin < 5, opts = struct(); end
  p = size(S, 1);
  K = size(S, 3);
  nk = reshape(nk, 1, K);

  % Why the screening rule is applied to nk(k)*S_k with the unscaled weights:
  % take the block-diagonal stack assembled from the block solutions. Its
  % inverse is block diagonal too, so at an entry (i,j) joining two blocks
  % the gradient of the loss, nk(k)*(S_k - inv(Theta_k)), is the layer
  % vector g = nk(k)*S_k(i,j), and the entry is zero in every layer. It is
  % optimal there exactly when 0 is a subgradient of
  % 1/2*||x + g||^2 + lambda1*||x||_1 + lambda2*sum|x_{k+1} - x_k| at x = 0,
  % i.e. when the proximal point of g (or of -g, by symmetry) at the
  % weights lambda1, lambda2 is zero: the test screening makes on the stack
  % nk(k)*S_k. Inside the blocks the block solutions are optimal, so the
  % assembled stack meets every optimality condition of the whole problem,
  % whose solution is unique. (The 1/rho scaling belongs to the ADMM step
  % only, not to this test.)
  started = tic;
  M = screening(bsxfun(@times, S, reshape(nk, 1, 1, K)), lambda1, lambda2);
  blocks = connected_blocks(M);
  screenTime = toc(started);

  Z = zeros(p, p, K);
  iterations = 0;
  maxIterations = 0;
  converged = true;
  for b = 1:numel(blocks)
    idx = blocks{b};
    if numel(idx) == 1
      % No off-diagonal entry, no penalty: nk*(-log t + s*t) is least at 1/s.
      Z(idx, idx, :) = 1 ./ S(idx, idx, :);
      continue;
    end
    [Zb, ib] = fused_precision_admm(S(idx, idx, :), nk, lambda1, lambda2, opts);
    Z(idx, idx, :) = Zb;
    iterations = iterations + ib.iterations;
    maxIterations = max(maxIterations, ib.iterations);
    converged = converged && ib.converged;
  end

  info = struct('blocks', {blocks}, 'iterations', iterations, ...
                'maxIterations', maxIterations, 'converged', converged, ...
                'screenTime', screenTime);
end
