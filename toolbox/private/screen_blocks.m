function [labels, blocks, byLayer] = screen_blocks(problem, l1, l2, screen)
% SCREEN_BLOCKS  The independent blocks of a problem at weights l1, l2 (in
% the solve's units).
%
%   [LABELS, BLOCKS, BYLAYER] = SCREEN_BLOCKS(PROBLEM, l1, l2, SCREEN):
%   LABELS(i) is the block of variable i (1, 2, ... in the order of their
%   smallest variable), BLOCKS{b} lists block b's variables in increasing
%   order. SCREEN false makes one block of all. The components of the
%   entries screening keeps, on w_k*S_k/unit (or tile by tile from the
%   data): dividing by a power of two is exact, so the test decides as it
%   would on w_k*S_k with the weights themselves. Another penalty than the
%   plain chain: PENALTYSCREEN on the whole stack.
%
%   BYLAYER is true where the fit should be solved layer by layer: at
%   lambda2 = 0 the layers are separate problems, each with its own blocks,
%   finer than their union. That pays where it halves the largest block at
%   least; otherwise one call on the union costs less (the solver treats
%   the layers separately at lambda2 = 0 anyway).
  byLayer = false;
  if ~screen
    labels = ones(1, problem.p);
    blocks = {1:problem.p};
    return;
  end
  % At lambda2 = 0 the stack's screening marks an entry where some layer's
  % does, so its components are those of the union of the layers' graphs.
  threads = blas_threads();
  labels = screened(problem, l1, l2, threads);
  if l2 == 0 && problem.K > 1
    largestOwn = 0;
    for k = 1:problem.K
      if problem.penalty.plain && isempty(problem.S)
        % The layer's own data: no view needed.
        own = datascreen(problem.X(k), problem.w(k) / problem.unit, l1, 0, false, threads);
      else
        own = screened(problem_view(problem, 'layer', k), l1, 0, threads);
      end
      largestOwn = max(largestOwn, largest_block(own));
    end
    byLayer = largestOwn <= largest_block(labels) / 2;
  end
  labels = reshape(labels, 1, []);
  % Each block's variables in increasing order, in O(p log p).
  [~, o] = sort(labels);
  blocks = mat2cell(o, 1, accumarray(labels(:), 1).');
end

function n = largest_block(labels)
  % The most variables one label holds.
  L = sort(labels(:));
  n = max(diff([0; find(diff(L)); numel(L)]));
end

function labels = screened(problem, l1, l2, threads)
  if ~problem.penalty.plain
    labels = component_labels(penaltyscreen(weighted_stack(problem, problem.unit), l1, l2, ...
                                            rmfield(problem.penalty, 'plain')));
  elseif isempty(problem.S)
    labels = datascreen(problem.X, problem.w / problem.unit, l1, l2, false, threads);
  else
    labels = component_labels(screening(weighted_stack(problem, problem.unit), l1, l2));
  end
end
