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
  if l2 == 0 && problem.K > 1
    own = cell(1, problem.K);
    for k = 1:problem.K
      own{k} = screened(problem_view(problem, 'layer', k), l1, 0);
    end
    labels = union_labels(own);
    largestOwn = max(cellfun(@(L) max(accumarray(L(:), 1)), own));
    byLayer = largestOwn <= max(accumarray(labels(:), 1)) / 2;
  else
    labels = screened(problem, l1, l2);
  end
  labels = reshape(labels, 1, []);
  % Each block's variables in increasing order, in O(p log p).
  [~, o] = sort(labels);
  blocks = mat2cell(o, 1, accumarray(labels(:), 1).');
end

function labels = screened(problem, l1, l2)
  if ~problem.penalty.plain
    labels = component_labels(penaltyscreen(weighted_stack(problem, problem.unit), l1, l2, ...
                                            rmfield(problem.penalty, 'plain')));
  elseif isempty(problem.S)
    labels = datascreen(problem.X, problem.w / problem.unit, l1, l2, false, blas_threads());
  else
    labels = component_labels(screening(weighted_stack(problem, problem.unit), l1, l2));
  end
end
