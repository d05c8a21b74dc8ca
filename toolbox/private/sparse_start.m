function tf = sparse_start(start, pen)
% SPARSE_START  Whether a fit's START reaches the solver sparse.
%
%   TF = SPARSE_START(START, PEN): START (a fit, or []) holds sparse layers
%   and no multiplier Inf of the penalty PEN ([] for the plain one) holds an
%   entry at zero, which FEASIBLE_START would have to clear in a dense copy.
%   PLAN_JOBS then passes each block's start to the solver sparse (the
%   layers side by side), and SOLVE_FUSED's memory check counts no dense
%   copy of it.
  held = ~isempty(pen) && ~isempty(pen.weights) && any(isinf(pen.weights(:)));
  tf = ~isempty(start) && iscell(start.Theta) && all(cellfun(@issparse, start.Theta)) && ~held;
end
