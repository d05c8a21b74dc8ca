function varargout = penaltyprox(varargin)
% PENALTYPROX  Proximal step of any penalty of FUSED_PRECISION over a stack.
%
%   X = PENALTYPROX(Y, lambda1, lambda2, PENALTY)
%
%   Y is a p-by-p-by-K real double array and PENALTY the struct of
%   PENALTYSCREEN (fusion, penalizeDiagonal, weights). For each pair i > j
%   X(i,j,:) = X(j,i,:) is the minimiser x of
%
%     1/2*sum_k (x_k - y_k)^2 + sum_k l1_k*|x_k| + lambda2*fusion(x)
%
%   for y = Y(i,j,:), l1_k = lambda1*c_k(i,j) and fusion(x) as
%   FUSED_PRECISION states it ('chain', 'all' or 'group'); X(i,i,:) is
%   Y(i,i,:), soft-thresholded by lambda1*c_k(i,i) with penalizeDiagonal.
%   Only the lower triangles of Y and of the weights are read.
%   'all' is solved by a divide and conquer on level sets (exact in exact
%   arithmetic, at most O(K^2 log K) per entry), 'group' in closed form
%   (its norms scaled, so any finite input gives a finite result), the
%   chain by LAYERPROX's own step where an entry has one l1 in every layer
%   (its bits) and by a dynamic program (exact) otherwise. This is the step
%   the residual of FUSED_PRECISION takes.
%
%   Errors: penaltyprox:nargin, :nargout, :notRealFullDouble,
%   :notSquareStack, :tooLarge, :notRealScalar, :badWeight, :badPenalty,
%   :outOfMemory.
%
%   See also PENALTYSCREEN, PENALTYVALUE, LAYERPROX, FUSED_PRECISION.

  error('penaltyprox:notBuilt', ...
        'penaltyprox is not built: run build_plugins (or make test) first.');
end
